#pragma once

// This month's AI spending and the monthly cap. The month is the computer's
// local calendar month (stored UTC stamps are turned into local time first),
// so the sum starts again on the 1st without any action. The cap is the
// setting "ai.monthly_cap_usd", a decimal text in US dollars; absent or
// unreadable means no cap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "ai/provider.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::ai {

inline constexpr std::string_view kCapKey = "ai.monthly_cap_usd";
inline constexpr double kCapMaxUsd = 1'000'000;

// Summed over this month's ai_usage rows, whatever their job id.
struct AiSpend {
  double known_usd = 0;  // NULL costs add nothing
  std::int64_t calls = 0;
  std::int64_t unknown_price_calls = 0;
  std::int64_t in_tokens = 0;
  std::int64_t out_tokens = 0;
};

struct MonthSpend {
  std::optional<double> cap_usd;
  AiSpend spend;
};

// The stored cap text as a number: a finite decimal read exactly as stored.
std::optional<double> read_cap(std::string_view stored);
// Plain decimal notation with the fewest digits that read back the same:
// 5 -> "5", 12.5 -> "12.5", never an exponent.
std::string cap_text(double cap);

// The cap and this month's spending, under one hold of the database lock.
// REQUIRES: the database lock is not held by the caller.
Result<MonthSpend> ai_spend_this_month(store::DataState& data);

// The cap rule, applied before each call of a job: a provider on this computer
// is never stopped; for any other, when a cap is set and this month's known
// spending has reached it, gives AiError kCapReached. A database failure gives
// kOther with its text.
// REQUIRES: the database lock is not held by the caller.
Result<void, AiError> check_monthly_cap(store::DataState& data, const AiProvider& provider);

// The body of `ai_set_cap`: none removes the cap; a negative or non-finite
// amount fails with "the cap must be a positive amount", one above kCapMaxUsd
// with kCapTooLarge; 0 is a cap.
Result<void> set_monthly_cap(store::DataState& data, std::optional<double> cap_usd);

// {"month": {"knownUsd", "calls", "unknownPriceCalls", "inTokens",
// "outTokens"}, "capUsd": number or null}
Json spend_json(const MonthSpend& month);

}  // namespace tamsolix::ai
