#pragma once

// DataState is the one handle to stored data, shared by every part of the
// program: the data folder, the keychain, the single database connection
// behind one mutex, the start-up error and the cached keychain probe.
//
// Lock order: the database mutex first, then the start-up-error mutex. The
// probe mutex is taken alone, since a keychain probe may wait for seconds.
// The database mutex is held for a short sequence of statements, never across
// a network call, and never across a keychain call: the keychain may stall
// for seconds, and every command on the window's thread needs the lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/secret_store.h"

namespace tamsolix::store {

class DataState;

// The text for a change refused while delete everything runs.
inline constexpr std::string_view kDeletingEverything =
    "Tamsolix is deleting everything right now. Try again when that is done.";

// Holds the database mutex for as long as it lives, and marks the calling
// thread as holding it meanwhile (this_thread_holds_data_lock), so that the
// keychain can refuse to be called from under it.
class DbLock {
 public:
  ~DbLock();
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;

  Database& db() { return *db_; }
  Database* operator->() { return db_; }
  Database& operator*() { return *db_; }

  // Whether delete everything is between reading what it removes and
  // starting the fresh file: it calls the keychain meanwhile, without the
  // lock. Changes that would outlive the wipe (a new keychain entry, a run)
  // are refused then.
  bool wiping() const { return *wiping_; }
  void set_wiping(bool on) { *wiping_ = on; }

 private:
  friend class DataState;
  DbLock(std::mutex& mu, Database& db, bool& wiping);
  std::unique_lock<std::mutex> lock_;
  Database* db_;
  bool* wiping_;
};

// Whether the calling thread holds the database lock (a DbLock lives on it).
bool this_thread_holds_data_lock();

// A step that a higher area registers at set-up and delete everything runs
// as it starts, before the keychain is asked to remove anything (it may stall
// for half a minute): what that area keeps of the data being removed (the
// connector's key, its server and sessions) ends at once, not once the
// removals are done. Runs on the wipe's task, with no lock held, while
// changes that would outlive the wipe are refused (DbLock::wiping).
using WipeHook = std::function<void()>;

// A step that delete everything runs on the database it leaves in place (the
// fresh file, or the in-memory one when no file could be opened), under the
// database lock and before changes are taken again: what the area must
// record there for the wipe to hold after a restart. Calls neither the
// keychain nor lock_db.
using FreshFileHook = std::function<void(Database&)>;

class DataState {
 public:
  DataState(std::filesystem::path data_dir, std::shared_ptr<SecretStore> secrets, Database db,
            std::optional<std::string> startup_error);
  DataState(const DataState&) = delete;
  DataState& operator=(const DataState&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  SecretStore& secrets() const { return *secrets_; }

  // REQUIRES: the calling thread does not hold the lock already.
  DbLock lock_db() { return DbLock(db_mu_, db_, wiping_); }

  // A copy of why the data file could not be opened; none when it opened.
  std::optional<std::string> startup_error() const;
  void clear_startup_error();
  // For a file lost while running (delete everything that could not start
  // again on a file): the text startup_error_text gives.
  void set_startup_error(std::string text);

  // Append a hook; delete everything runs them in this order.
  void register_wipe_hook(WipeHook hook);
  void register_fresh_file_hook(FreshFileHook hook);
  // Copies of the hooks, to run without the hooks' lock.
  std::vector<WipeHook> wipe_hooks() const;
  std::vector<FreshFileHook> fresh_file_hooks() const;

  // Whether a keychain probe has passed (kept for the life of the process).
  // Never taken with the database lock held: the probe behind it may wait.
  std::mutex& keychain_check_mutex() { return keychain_check_mu_; }
  bool keychain_working() const { return keychain_working_; }  // GUARDED_BY(keychain_check_mu_)
  void set_keychain_working() { keychain_working_ = true; }    // GUARDED_BY(keychain_check_mu_)

 private:
  const std::filesystem::path data_dir_;
  const std::shared_ptr<SecretStore> secrets_;

  std::mutex db_mu_;
  Database db_;          // GUARDED_BY(db_mu_)
  bool wiping_ = false;  // GUARDED_BY(db_mu_)

  mutable std::mutex startup_error_mu_;
  std::optional<std::string> startup_error_;  // GUARDED_BY(startup_error_mu_)

  mutable std::mutex wipe_hooks_mu_;
  std::vector<WipeHook> wipe_hooks_;             // GUARDED_BY(wipe_hooks_mu_)
  std::vector<FreshFileHook> fresh_file_hooks_;  // GUARDED_BY(wipe_hooks_mu_)

  std::mutex keychain_check_mu_;
  bool keychain_working_ = false;  // GUARDED_BY(keychain_check_mu_)
};

// A DataState on the desktop keychain under `keychain_service`.
std::shared_ptr<DataState> new_data_state(
    std::filesystem::path data_dir, Database db, std::optional<std::string> startup_error,
    std::string keychain_service = std::string(kKeychainService));

// The start-up error's text for a data file that could not be opened.
std::string startup_error_text(std::string_view database_error);

}  // namespace tamsolix::store
