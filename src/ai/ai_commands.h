#pragma once

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::commands {
class CommandRegistry;
}
namespace tamsolix::store {
class DataState;
}

namespace tamsolix::ai {

// ai_presets, ai_add_connection, ai_models, ai_test, ai_set_role,
// ai_settings, ai_set_cap, ai_set_price.
void register_ai_commands(commands::CommandRegistry& registry);

// The `ai_settings` answer: {"fast", "strong", "spend"}; the first failure
// met, in that order.
Result<Json> ai_settings(store::DataState& data);

}  // namespace tamsolix::ai
