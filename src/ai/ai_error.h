#pragma once

// How an AI call fails. Each kind has a fixed sentence for the owner
// (ai_error_text); the kind tells the caller what to do:
//   kTransient   may pass: the completion call retries it (unreachable,
//                timed out, 429 without "limit: 0", 5xx);
//   kCapReached  the monthly cap stopped the call before it was made: a job
//                run pauses instead of failing (made by check_monthly_cap);
//   every other kind ends the call at once.
// Texts of resolving and loading a connection become kOther.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace tamsolix::ai {

enum class AiErrorKind {
  kOther,
  kKeyRefused,
  kNoFreeAllowance,
  kUnknownModel,
  kTransient,
  kRejected,
  kUnreadable,
  kCapReached,
};

struct AiError {
  AiErrorKind kind = AiErrorKind::kOther;
  // The text of kOther; the detail of every other kind but kCapReached.
  std::string detail;
  // kTransient: how long the provider asked us to wait, in seconds.
  std::optional<double> retry_after_s;
  // kTransient (when the provider answered) and kRejected.
  std::optional<std::uint16_t> status;
  // kCapReached: this month's known spending and the cap, in US dollars.
  double spent_usd = 0;
  double cap_usd = 0;

  static AiError other(std::string text) { return with(AiErrorKind::kOther, std::move(text)); }
  static AiError unreadable(std::string detail) {
    return with(AiErrorKind::kUnreadable, std::move(detail));
  }
  static AiError cap_reached(double spent_usd, double cap_usd);
  static AiError with(AiErrorKind kind, std::string detail) {
    AiError e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
  }

  bool is_transient() const { return kind == AiErrorKind::kTransient; }
  bool is_cap_reached() const { return kind == AiErrorKind::kCapReached; }
};

// The owner's sentence for the error.
std::string ai_error_text(const AiError& error);

// A status outside 200..299: the kind by status, the detail from the body's
// "/error/message" (or the body itself), cut to 300 characters.
AiError error_from_answer(std::uint16_t status, std::optional<double> retry_after_s,
                          std::string_view body);

// A request that could not be sent or whose answer could not be read:
// kTransient without status, except a stop request, which is kOther and is
// not retried.
AiError error_from_transport(const net::TransportError& failure);

// The first Retry-After header in seconds: a decimal number (fractions
// allowed, negative or NaN as 0); none when absent, unreadable or an HTTP date.
std::optional<double> read_retry_after(const net::HttpResponse& response);
std::optional<double> parse_retry_after(std::string_view value);

}  // namespace tamsolix::ai
