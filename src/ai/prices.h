#pragma once

// Prices per model, for providers that do not report what a call cost. Stored
// under "price.<preset>.<model>" as {"input", "output"}: US dollars per
// million input and output tokens. A value that does not read counts as no
// price, never as a failure.

#include <optional>
#include <string>
#include <string_view>

#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::ai {

struct Price {
  double input = 0;
  double output = 0;
};

// "price.{}.{}" with the preset id and the model name as they are.
std::string price_key(std::string_view provider, std::string_view model);

// Both members required, as JSON numbers; other members ignored.
std::optional<Price> read_price(std::string_view stored);
std::string write_price(const Price& price);

// The stored price, or none (also when it cannot be read or the database fails).
// REQUIRES: the database lock is not held by the caller.
std::optional<Price> load_price(store::DataState& data, std::string_view provider,
                                std::string_view model);

// The body of `ai_set_price`: both given stores the price ("prices cannot be
// negative" for a negative or non-finite one); either absent clears it.
Result<void> set_price(store::DataState& data, std::string_view provider, std::string_view model,
                       std::optional<double> input, std::optional<double> output);

}  // namespace tamsolix::ai
