#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsolix::store {

// Where secrets live. The database keeps only entry names.
// Implementations are stateless and may be called from any thread at once.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<void> set_secret(std::string_view entry, std::string_view secret) = 0;
  // None when the store has no such entry.
  virtual Result<std::optional<std::string>> get_secret(std::string_view entry) = 0;
  // A missing entry counts as removed.
  virtual Result<void> delete_secret(std::string_view entry) = 0;
};

// The keychain's service name: the application identifier.
inline constexpr std::string_view kKeychainService = "com.ostrelvane.tamsolix";

inline constexpr std::string_view kInstallKeyringHint =
    "Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install "
    "gnome-keyring, then log out and back in.";

// The text for a keychain that cannot be reached or used at all.
std::string keychain_unreachable_text(std::string_view description);

}  // namespace tamsolix::store
