#include "store/data_state.h"

#include "store/keychain.h"

namespace tamsolix::store {
namespace {

// How many DbLocks live on this thread (more than one only in a mistake,
// which the mutex itself then turns into a deadlock).
thread_local int t_data_lock_holds = 0;

}  // namespace

DbLock::DbLock(std::mutex& mu, Database& db, bool& wiping) : lock_(mu), db_(&db), wiping_(&wiping) {
  ++t_data_lock_holds;
}

DbLock::~DbLock() { --t_data_lock_holds; }

bool this_thread_holds_data_lock() { return t_data_lock_holds > 0; }

DataState::DataState(std::filesystem::path data_dir, std::shared_ptr<SecretStore> secrets,
                     Database db, std::optional<std::string> startup_error)
    : data_dir_(std::move(data_dir)),
      secrets_(std::move(secrets)),
      db_(std::move(db)),
      startup_error_(std::move(startup_error)) {}

std::optional<std::string> DataState::startup_error() const {
  std::lock_guard lock(startup_error_mu_);
  return startup_error_;
}

void DataState::clear_startup_error() {
  std::lock_guard lock(startup_error_mu_);
  startup_error_.reset();
}

void DataState::set_startup_error(std::string text) {
  std::lock_guard lock(startup_error_mu_);
  startup_error_ = std::move(text);
}

void DataState::register_wipe_hook(WipeHook hook) {
  std::lock_guard lock(wipe_hooks_mu_);
  wipe_hooks_.push_back(std::move(hook));
}

void DataState::register_fresh_file_hook(FreshFileHook hook) {
  std::lock_guard lock(wipe_hooks_mu_);
  fresh_file_hooks_.push_back(std::move(hook));
}

std::vector<WipeHook> DataState::wipe_hooks() const {
  std::lock_guard lock(wipe_hooks_mu_);
  return wipe_hooks_;
}

std::vector<FreshFileHook> DataState::fresh_file_hooks() const {
  std::lock_guard lock(wipe_hooks_mu_);
  return fresh_file_hooks_;
}

std::shared_ptr<DataState> new_data_state(std::filesystem::path data_dir, Database db,
                                          std::optional<std::string> startup_error,
                                          std::string keychain_service) {
  return std::make_shared<DataState>(std::move(data_dir),
                                     std::make_shared<Keychain>(std::move(keychain_service)),
                                     std::move(db), std::move(startup_error));
}

std::string startup_error_text(std::string_view database_error) {
  return "Tamsolix could not open its data file (" + std::string(database_error) +
         "). It is running without saving anything and no jobs will run. If you updated Tamsolix "
         "recently, install the newest version; otherwise use Delete everything to start fresh.";
}

}  // namespace tamsolix::store
