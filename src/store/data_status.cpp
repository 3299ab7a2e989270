#include "store/data_status.h"

#include "store/connections.h"

namespace tamsolix::store {

Json data_status_json(const DataStatus& s) {
  Json j = Json::object();
  j["dbPath"] = s.db_path;
  j["schemaVersion"] = s.schema_version;
  j["connections"] = s.connections;
  Json keychain = Json::object();
  keychain["ok"] = s.keychain_ok;
  keychain["message"] = or_null(s.keychain_message);
  j["keychain"] = std::move(keychain);
  j["startupError"] = or_null(s.startup_error);
  return j;
}

namespace {

// Stores, reads back and removes a test entry. None when it passed.
std::optional<std::string> probe_keychain(SecretStore& secrets) {
  std::optional<std::string> problem;
  if (auto stored = secrets.set_secret(kKeychainProbeEntry, "probe"); !stored) {
    problem = stored.error();
  } else if (auto read = secrets.get_secret(kKeychainProbeEntry); !read) {
    problem = read.error();
  } else if (*read != std::optional<std::string>("probe")) {
    problem = "The keychain did not keep a test entry. " + std::string(kInstallKeyringHint);
  }
  secrets.delete_secret(kKeychainProbeEntry).ok();
  return problem;
}

}  // namespace

Result<DataStatus> read_data_status(DataState& data) {
  DataStatus s;
  s.db_path = (data.data_dir() / "tamsolix.db").string();
  {
    auto db = data.lock_db();
    TRY(version, schema_version(*db));
    s.schema_version = version;
    TRY(connections, select_connections(*db));
    s.connections = connections.size();
  }
  // The probe may wait seconds on a keychain that does not answer: never with
  // the database lock held, which every job and command needs.
  {
    std::lock_guard probe(data.keychain_check_mutex());
    if (!data.keychain_working()) s.keychain_message = probe_keychain(data.secrets());
    if (!s.keychain_message) data.set_keychain_working();
    s.keychain_ok = !s.keychain_message;
  }
  s.startup_error = data.startup_error();
  return s;
}

Result<Json> data_status(DataState& data) {
  TRY(s, read_data_status(data));
  return data_status_json(s);
}

}  // namespace tamsolix::store
