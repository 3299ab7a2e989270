#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsolix::store {

// Where secrets live. The database keeps only entry names.
// Implementations are stateless and may be called from any thread at once.
//
// REQUIRES: the calling thread does not hold the database lock and is not
// the window's thread (util::on_window_thread). A keychain that does not
// answer holds its caller for seconds; under the lock, or on the window's
// thread, every command of the window would wait as long. Test programs call
// the two refuse_keychain_calls_* switches so that such a call ends the test
// program with a message naming the call.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  Result<void> set_secret(std::string_view entry, std::string_view secret);
  // None when the store has no such entry.
  Result<std::optional<std::string>> get_secret(std::string_view entry);
  // A missing entry counts as removed.
  Result<void> delete_secret(std::string_view entry);
  // The names of every entry the store holds, whoever stored it: also those
  // no row of the database names any more.
  Result<std::vector<std::string>> list_entries();
  // Removes every entry the store holds that carries no entry name (another
  // tool stored it without one): no name reaches it, so neither
  // delete_secret nor list_entries ever does.
  Result<void> remove_unnamed_entries();

 private:
  virtual Result<void> store_secret(std::string_view entry, std::string_view secret) = 0;
  virtual Result<std::optional<std::string>> read_secret(std::string_view entry) = 0;
  virtual Result<void> remove_secret(std::string_view entry) = 0;
  // A store that cannot be searched says so; its callers then go by the
  // names they know.
  virtual Result<std::vector<std::string>> find_entries();
  // A store whose every entry has a name has nothing to do here.
  virtual Result<void> remove_entries_without_name();
};

// From here on, a keychain call on a thread that holds the database lock
// aborts the process. For test programs only: the program itself never calls
// it, and nothing outside the program can switch it on.
void refuse_keychain_calls_under_data_lock();
// The same for a keychain call on the window's thread.
void refuse_keychain_calls_on_window_thread();

// The keychain's service name: the application identifier.
inline constexpr std::string_view kKeychainService = "com.ostrelvane.tamsolix";

inline constexpr std::string_view kInstallKeyringHint =
    "Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install "
    "gnome-keyring, then log out and back in.";

// The text for a keychain that cannot be reached or used at all (also a
// locked one), and whether a failure is that text.
std::string keychain_unreachable_text(std::string_view description);
bool keychain_unreachable(std::string_view failure);

// The text for a keyring that is locked (`what`: "the default keyring"):
// unlocking it would ask the owner for its password, a prompt Tamsolix never
// shows. Of the keychain's failures only this one is mended by unlocking, so
// only this one may be answered with that advice (keychain_locked).
std::string keychain_locked_text(std::string_view what);
bool keychain_locked(std::string_view failure);

// The failure of a call that the keychain did not answer in time. Its outcome
// is unknown, not refused: a store or a removal may still happen once the
// keychain answers, and a keychain that is only slow needs no new keyring.
inline constexpr std::string_view kKeychainNotAnswered =
    "Your computer's keychain has not answered yet.";
inline bool keychain_not_answered(std::string_view failure) {
  return failure == kKeychainNotAnswered;
}

}  // namespace tamsolix::store
