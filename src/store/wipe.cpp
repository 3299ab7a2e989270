#include "store/wipe.h"

#include <algorithm>
#include <cstring>

#include "store/connections.h"

namespace tamsolix::store {
namespace {

// The names to remove: those the rows and the record of earlier failed
// removals know, then every other entry the keychain holds under the service.
struct Entries {
  std::vector<std::string> names;
  std::optional<std::string> search_failure;
};

Entries entries_to_remove(SecretStore& secrets, std::vector<std::string> known) {
  Entries out;
  auto add = [&](const std::string& name) {
    if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
      out.names.push_back(name);
  };
  for (const auto& n : known) add(n);
  auto listed = secrets.list_entries();
  if (!listed) {
    out.search_failure = std::move(listed).error();
    return out;
  }
  std::sort(listed->begin(), listed->end());
  for (const auto& n : *listed) add(n);
  return out;
}

// Removes every entry; "service / entry" for each one left. Runs without the
// database lock: a keychain that does not answer may keep each call for
// seconds, and the window's commands need the lock meanwhile.
std::vector<std::string> remove_secrets(SecretStore& secrets, std::vector<std::string> known,
                                        std::string_view keychain_service) {
  Entries entries = entries_to_remove(secrets, std::move(known));
  std::vector<std::string> left;
  for (const auto& name : entries.names) {
    if (!remove_secret_entry(secrets, name))
      left.push_back(std::string(keychain_service) + " / " + name);
  }
  // Entries the rows do not name cannot be known without the search: the
  // owner is told that the rest of the service may hold some.
  if (entries.search_failure) {
    left.push_back(std::string(keychain_service) + " / " + std::string(kUnsearchedEntries));
  } else if (!secrets.remove_unnamed_entries()) {
    left.push_back(std::string(keychain_service) + " / " + std::string(kUnnamedEntries));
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
  std::vector<std::string> known;
  {
    auto db = data.lock_db();
    if (db.wiping()) return fail(std::string(kDeletingEverything));
    TRY(all, select_connections(*db));
    TRY(left_before, entries_left(*db));
    for (const auto& c : all) {
      if (c.secret_ref) known.push_back(*c.secret_ref);
    }
    known.insert(known.end(), left_before.begin(), left_before.end());
    db.set_wiping(true);
  }
  // From the press on: what still uses the data being removed (the
  // connector's server, its sessions and key) ends before the keychain is
  // asked anything, since a keychain that stalls may hold the removals for
  // half a minute.
  for (const auto& hook : data.wipe_hooks()) hook();
  std::vector<std::string> left =
      remove_secrets(data.secrets(), std::move(known), keychain_service);

  Result<void> fresh = ok();
  {
    auto db = data.lock_db();
    fresh = start_fresh_file(data, db);
    // Also on the in-memory database when no fresh file could be opened: the
    // secrets are gone either way. Before changes are taken again, so that
    // none (the connector switched on) comes between the fresh file and what
    // the hooks record in it.
    for (const auto& hook : data.fresh_file_hooks()) hook(*db);
    db.set_wiping(false);
  }
  TRY_VOID(fresh);
  return left;
}

}  // namespace tamsolix::store
