#include "ai/ai_commands.h"

#include "ai/connection_check.h"
#include "ai/model_list.h"
#include "ai/presets.h"
#include "ai/prices.h"
#include "ai/provider.h"
#include "ai/roles.h"
#include "ai/spend.h"
#include "commands/command_registry.h"

namespace tamsolix::ai {
namespace {

using commands::Params;
using commands::RunMode;

Result<Json> null_or_text(Result<void> r) {
  if (!r) return fail(std::move(r).error());
  return Json(nullptr);
}

}  // namespace

Result<Json> ai_settings(store::DataState& data) {
  Json out = Json::object();
  for (AiRole role : {AiRole::kFast, AiRole::kStrong}) {
    TRY(choice, load_role_choice(data, role));
    out[std::string(role_name(role))] = choice ? role_choice_json(*choice) : Json(nullptr);
  }
  TRY(month, ai_spend_this_month(data));
  out["spend"] = spend_json(month);
  return out;
}

void register_ai_commands(commands::CommandRegistry& registry) {
  registry.add("ai_presets", RunMode::kAtOnce,
               [](Params&) -> Result<Json> { return presets_json(); });

  registry.add("ai_add_connection", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(preset, p.text("preset"));
    TRY(name, p.text("name"));
    TRY(base_url, p.text("baseUrl"));
    TRY(api_key, p.optional_text("apiKey"));
    TRY(id, add_ai_connection(*data, preset, name, base_url, api_key));
    return Json(id);
  });

  registry.add("ai_models", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(id, p.integer("connectionId"));
    auto names = list_connection_models(*data, id);
    if (!names) return fail(ai_error_text(names.error()));
    return Json(*names);
  });

  registry.add("ai_test", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(id, p.integer("connectionId"));
    TRY(model, p.text("model"));
    auto answer = test_connection(*data, id, std::move(model));
    if (!answer) return fail(ai_error_text(answer.error()));
    return answer_json(*answer);
  });

  registry.add("ai_set_role", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(role, p.name("role", {"fast", "strong"}));
    TRY(id, p.integer("connectionId"));
    TRY(model, p.text("model"));
    return null_or_text(set_role_choice(*data, *parse_role(role), {id, std::move(model)}));
  });

  registry.add("ai_settings", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return ai_settings(*data);
  });

  registry.add("ai_set_cap", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(cap, p.optional_amount("capUsd"));
    return null_or_text(set_monthly_cap(*data, cap));
  });

  registry.add("ai_set_price", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(preset, p.text("preset"));
    TRY(model, p.text("model"));
    TRY(input, p.optional_amount("input"));
    TRY(output, p.optional_amount("output"));
    return null_or_text(set_price(*data, preset, model, input, output));
  });
}

}  // namespace tamsolix::ai
