#pragma once

// The two roles jobs ask for, `fast` and `strong`, each mapped by the owner to
// one AI connection and a model name, stored as {"connectionId", "model"}
// under "ai.role.fast" and "ai.role.strong". A stored choice that does not
// read counts as none. Removing a connection removes the roles that point at
// it (store::remove_connection).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::ai {

enum class AiRole { kFast, kStrong };

std::string_view role_name(AiRole role);  // "fast", "strong"
std::optional<AiRole> parse_role(std::string_view name);
std::string role_key(AiRole role);  // "ai.role.fast", "ai.role.strong"

struct RoleChoice {
  std::int64_t connection_id = 0;
  std::string model;
};

std::optional<RoleChoice> read_role_choice(std::string_view stored);
Json role_choice_json(const RoleChoice& choice);  // {"connectionId", "model"}

// The stored choice, none when unset or unreadable, or the database's text.
// REQUIRES: the database lock is not held by the caller.
Result<std::optional<RoleChoice>> load_role_choice(store::DataState& data, AiRole role);

// Checks the connection's row (its text when it is gone or cannot be resolved;
// the model is not checked), then stores the choice. The key is not read: a
// choice needs none, and the window's thread makes it.
// REQUIRES: the database lock is not held by the caller.
Result<void> set_role_choice(store::DataState& data, AiRole role, const RoleChoice& choice);

}  // namespace tamsolix::ai
