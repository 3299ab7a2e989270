#include "store/wipe.h"

#include <cstring>

#include "store/connections.h"

namespace tamsolix::store {
namespace {

// Removes the connections' secrets; "service / entry" for each one left.
// Runs without the database lock: a keychain that does not answer may keep
// each call for seconds, and the window's commands need the lock meanwhile.
std::vector<std::string> remove_secrets(SecretStore& secrets,
                                        const std::vector<Connection>& connections,
                                        std::string_view keychain_service) {
  std::vector<std::string> left;
  for (const auto& c : connections) {
    if (!c.secret_ref) continue;
    if (secrets.delete_secret(*c.secret_ref)) continue;
    // A keychain that answers late may have removed the entry after the call
    // gave up on it: only an entry still there, or one that cannot be looked
    // up either, is reported as left.
    auto still = secrets.get_secret(*c.secret_ref);
    if (still && !*still) continue;
    left.push_back(std::string(keychain_service) + " / " + *c.secret_ref);
  }
  return left;
}

// Replaces the database with a fresh file. REQUIRES: `db` is the lock.
Result<void> start_fresh_file(DataState& data, DbLock& db) {
  TRY(memory, open_memory_database());
  *db = std::move(memory);
  // From here on a failure leaves the program on the in-memory database until
  // the next start: it carries the start-up error then, as when start-up
  // could not open the file, so that the window says nothing is saved and no
  // job runs into the void.

  std::filesystem::path file = data.data_dir() / "tamsolix.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file.string() + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    if (!std::filesystem::remove(p, ec) && ec) {
      std::string error = "could not delete " + p.string() + ": " + ec.message();
      data.set_startup_error(startup_error_text(error));
      return fail(std::move(error));
    }
  }

  auto fresh = open_database(file);
  if (!fresh) {
    data.set_startup_error(startup_error_text(fresh.error()));
    return fail(std::move(fresh).error());
  }
  *db = std::move(*fresh);
  data.clear_startup_error();
  return ok();
}

}  // namespace

Result<std::vector<std::string>> wipe_data(DataState& data, std::string_view keychain_service) {
  std::vector<Connection> connections;
  {
    auto db = data.lock_db();
    if (db.wiping()) return fail(std::string(kDeletingEverything));
    TRY(all, select_connections(*db));
    connections = std::move(all);
    db.set_wiping(true);
  }
  std::vector<std::string> left = remove_secrets(data.secrets(), connections, keychain_service);

  auto db = data.lock_db();
  db.set_wiping(false);
  TRY_VOID(start_fresh_file(data, db));
  return left;
}

}  // namespace tamsolix::store
