#pragma once

// Key-value settings. Functions taking a Database run on a connection whose
// lock the caller holds; functions taking a DataState take the lock themselves.

#include <optional>
#include <string>
#include <string_view>

#include "store/data_state.h"

namespace tamsolix::store {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
Result<void> put_setting(Database& db, std::string_view key, std::string_view value);
Result<void> set_setting(DataState& data, std::string_view key, std::string_view value);
// Deleting an absent key is no failure; a failure is ignored.
void delete_setting(DataState& data, std::string_view key);
// delete_setting for a setting that held a secret (from before secrets went
// to the keychain): its bytes also leave the file and its write-ahead log,
// which a plain delete leaves in place until the pages are reused.
void delete_secret_setting(DataState& data, std::string_view key);

// Options and flags are on only when their value is exactly "1".
inline bool is_on(const std::optional<std::string>& value) { return value && *value == "1"; }

}  // namespace tamsolix::store
