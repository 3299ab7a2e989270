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
// REQUIRES: the calling thread does not hold the database lock. A keychain
// that does not answer holds its caller for seconds; under the lock, every
// command on the window's thread would wait as long. Test programs call
// refuse_keychain_calls_under_data_lock() so that a call made under the lock
// ends the test program with a message naming the call.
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

 private:
  virtual Result<void> store_secret(std::string_view entry, std::string_view secret) = 0;
  virtual Result<std::optional<std::string>> read_secret(std::string_view entry) = 0;
  virtual Result<void> remove_secret(std::string_view entry) = 0;
  // A store that cannot be searched says so; its callers then go by the
  // names they know.
  virtual Result<std::vector<std::string>> find_entries();
};

// From here on, a keychain call on a thread that holds the database lock
// aborts the process. For test programs only: the program itself never calls
// it, and nothing outside the program can switch it on.
void refuse_keychain_calls_under_data_lock();

// The keychain's service name: the application identifier.
inline constexpr std::string_view kKeychainService = "com.ostrelvane.tamsolix";

inline constexpr std::string_view kInstallKeyringHint =
    "Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install "
    "gnome-keyring, then log out and back in.";

// The text for a keychain that cannot be reached or used at all.
std::string keychain_unreachable_text(std::string_view description);

}  // namespace tamsolix::store
