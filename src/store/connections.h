#pragma once

// The registry of connections (a mailbox, an AI provider, Stripe, the Telegram
// bot, the ntfy channel). A row keeps its settings as JSON text and only the
// name of its keychain entry; the secret itself lives in the SecretStore.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_state.h"
#include "util/json.h"

namespace tamsolix::store {

struct Connection {
  std::int64_t id = 0;
  std::string kind;  // "mail", "ai", "stripe", "telegram", "ntfy"
  std::string name;
  std::string config_json;
  std::optional<std::string> secret_ref;
  std::string created_at;
};

// {"id", "kind", "name", "configJson", "secretRef", "createdAt"}
Json connection_json(const Connection& c);

// The keychain entry name of a connection: "connection-<id>".
std::string connection_entry(std::int64_t id);

// REQUIRES (the *held* functions taking a Database): the caller holds the lock.
Result<std::vector<Connection>> select_connections(Database& db);
// The removed row's secret_ref (none when there was no row or no entry).
Result<std::optional<std::string>> delete_connection_row(Database& db, std::int64_t id);
Result<void> set_secret_ref(Database& db, std::int64_t id, std::string_view entry);

Result<std::vector<Connection>> load_connections(DataState& data);
// The connection of `kind` with the highest id, the newest; none when there is
// none. The channels that keep one connection read their settings from it.
Result<std::optional<Connection>> newest_connection(DataState& data, std::string_view kind);
// The connection's secret; none for an unknown id or a row without an entry.
// The keychain is asked with the lock released.
Result<std::optional<std::string>> read_connection_secret(DataState& data, std::int64_t id);
// Adds a row and stores a non-empty secret as "connection-<id>". The keychain
// is written without the lock: until it answers, the row is there without a
// secret_ref (as a connection without a secret). Refused with
// kDeletingEverything while delete everything runs, and with kNameControl
// for a name holding a control character (a NUL, a line break).
inline constexpr std::string_view kNameControl =
    "The connection name may not contain a line break or other control character.";
Result<std::int64_t> add_connection(DataState& data, std::string_view kind, std::string_view name,
                                    std::string_view config_json,
                                    const std::optional<std::string>& secret);
// Removes the row, role choices that point at it, and its keychain entry.
// When the entry may still be there, the row is gone all the same and the
// failure says so (secret_left_text); the entry's name is kept in
// kEntriesLeftSetting for delete everything.
Result<void> remove_connection(DataState& data, std::int64_t id);

// Removes a keychain entry. A keychain that failed or gave up waiting is asked
// once more: one that answers late may have removed it after all. The failure
// text is given only while the entry may still be there.
Result<void> remove_secret_entry(SecretStore& secrets, std::string_view entry);

// The names (a JSON list) of entries whose connection is gone but whose
// removal failed, so that delete everything removes or lists them even when
// the keychain cannot be searched.
inline constexpr std::string_view kEntriesLeftSetting = "keychain.left";
Result<std::vector<std::string>> entries_left(Database& db);

// What a removal answers when the secret stays in the keychain.
std::string secret_left_text(std::string_view entry, std::string_view failure);

// Commands.
Result<Json> list_connections(DataState& data);
Result<Json> delete_connection(DataState& data, std::int64_t id);

}  // namespace tamsolix::store
