#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/data_state.h"
#include "util/json.h"

namespace tamsolix::store {

struct DataStatus {
  std::string db_path;  // the data folder joined with tamsolix.db, also while in memory
  std::uint32_t schema_version = 0;
  std::uint64_t connections = 0;
  bool keychain_ok = false;
  std::optional<std::string> keychain_message;
  std::optional<std::string> startup_error;
};

// {"dbPath", "schemaVersion", "connections", "keychain": {"ok", "message"}, "startupError"}
Json data_status_json(const DataStatus& s);

// Reads the status, probing the keychain until a probe first passes (a passed
// probe is kept for the life of the process). The probe runs after the
// database lock is released; it may wait on the keychain, so callers keep it
// off the window's main thread.
Result<DataStatus> read_data_status(DataState& data);

// The data_status command.
Result<Json> data_status(DataState& data);

inline constexpr std::string_view kKeychainProbeEntry = "tamsolix-keychain-check";

}  // namespace tamsolix::store
