/*
 * Turns a role into its settings key, and a role choice into JSON text and back. set_role_choice
 * writes the form that read_role_choice accepts, and load_role_choice gives none both for a
 * missing setting and for a text that does not read.
 */
#include "ai/roles.h"

#include "ai/ai_json.h"
#include "ai/provider.h"
#include "store/settings.h"
#include "util/json_read.h"

namespace tamsolix::ai {

// With just two branches, a role added to the enum would be named strong here and share that
// setting.
std::string_view role_name(AiRole role) { return role == AiRole::kFast ? "fast" : "strong"; }

std::optional<AiRole> parse_role(std::string_view name) {
  if (name == "fast") return AiRole::kFast;
  if (name == "strong") return AiRole::kStrong;
  return std::nullopt;
}

std::string role_key(AiRole role) { return "ai.role." + std::string(role_name(role)); }

std::optional<RoleChoice> read_role_choice(std::string_view stored) {
  auto value = parse_json(stored);
  if (!value) return std::nullopt;
  util::ObjectReader r(*value, "struct RoleChoice");
  if (!r) return std::nullopt;
  auto id = r.required("connectionId", util::read_i64);
  auto model = r.required("model", util::read_string);
  if (!id || !model) return std::nullopt;
  return RoleChoice{*id, std::move(*model)};
}

Json role_choice_json(const RoleChoice& choice) {
  Json j = Json::object();
  j["connectionId"] = choice.connection_id;
  j["model"] = choice.model;
  return j;
}

Result<std::optional<RoleChoice>> load_role_choice(store::DataState& data, AiRole role) {
  auto db = data.lock_db();
  TRY(stored, store::get_setting(*db, role_key(role)));
  if (!stored) return std::optional<RoleChoice>();
  return read_role_choice(*stored);
}

Result<void> set_role_choice(store::DataState& data, AiRole role, const RoleChoice& choice) {
  // A failed check returns before the write, so the earlier choice stays. It comes ahead of
  // lock_db because it is handed data, not the open database.
  TRY_VOID(check_ai_connection(data, choice.connection_id));
  auto db = data.lock_db();
  return store::put_setting(*db, role_key(role), role_choice_json(choice).dump());
}

}  // namespace tamsolix::ai
