#include "store/secret_store.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/data_state.h"
#include "util/window_thread.h"

namespace tamsolix::store {
namespace {

std::atomic<bool> g_refuse_under_lock{false};
std::atomic<bool> g_refuse_on_window_thread{false};

[[noreturn]] void refuse(const char* call, std::string_view entry, std::string_view where) {
  std::fprintf(stderr, "keychain call %s(%.*s) made %.*s\n", call, static_cast<int>(entry.size()),
               entry.data(), static_cast<int>(where.size()), where.data());
  std::abort();
}

void check_call_place(const char* call, std::string_view entry) {
  if (g_refuse_under_lock.load(std::memory_order_relaxed) && this_thread_holds_data_lock())
    refuse(call, entry, "while this thread holds the data lock");
  if (g_refuse_on_window_thread.load(std::memory_order_relaxed) && util::on_window_thread()) {
    // Named by the command being answered, so that a table of commands that
    // ends here says which row it was.
    refuse(call, entry,
           "on the window's thread, answering " + std::string(util::window_thread_work()));
  }
}

}  // namespace

void refuse_keychain_calls_under_data_lock() { g_refuse_under_lock = true; }
void refuse_keychain_calls_on_window_thread() { g_refuse_on_window_thread = true; }

Result<void> SecretStore::set_secret(std::string_view entry, std::string_view secret) {
  check_call_place("set_secret", entry);
  return store_secret(entry, secret);
}

Result<std::optional<std::string>> SecretStore::get_secret(std::string_view entry) {
  check_call_place("get_secret", entry);
  return read_secret(entry);
}

Result<void> SecretStore::delete_secret(std::string_view entry) {
  check_call_place("delete_secret", entry);
  return remove_secret(entry);
}

Result<std::vector<std::string>> SecretStore::list_entries() {
  check_call_place("list_entries", "");
  return find_entries();
}

Result<void> SecretStore::remove_unnamed_entries() {
  check_call_place("remove_unnamed_entries", "");
  return remove_entries_without_name();
}

Result<void> SecretStore::remove_entries_without_name() { return ok(); }

Result<std::vector<std::string>> SecretStore::find_entries() {
  return fail(std::string("this keychain cannot be searched"));
}

namespace {

constexpr std::string_view kUnreachable =
    "Tamsolix could not reach your computer's keychain, so it will not save passwords. ";
constexpr std::string_view kLockedEnd = " is locked)";

}  // namespace

std::string keychain_unreachable_text(std::string_view description) {
  return std::string(kUnreachable) + std::string(kInstallKeyringHint) + " (" +
         std::string(description) + ")";
}

std::string keychain_locked_text(std::string_view what) {
  return keychain_unreachable_text(std::string(what) + " is locked");
}

bool keychain_locked(std::string_view failure) {
  return failure.starts_with(kUnreachable) && failure.ends_with(kLockedEnd);
}

bool keychain_unreachable(std::string_view failure) {
  return failure.starts_with(kUnreachable);
}

}  // namespace tamsolix::store
