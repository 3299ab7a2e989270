#pragma once

// The desktop keychain, reached through the Secret Service over D-Bus.
// Each secret is one item with the attributes `service` (the service name)
// and `account` (the entry name), in the default collection, so that
//   secret-tool lookup service com.ostrelvane.tamsolix account connection-1
// finds it.
//
// Every call has a time limit and never asks the desktop to prompt: a keychain
// that is missing or locked gives the unreachable text
// (keychain_unreachable_text), one that does not answer in time gives
// kKeychainNotAnswered, instead of blocking the caller.

#include <chrono>
#include <string>

#include "store/secret_store.h"

namespace tamsolix::store {

class Keychain : public SecretStore {
 public:
  explicit Keychain(std::string service = std::string(kKeychainService),
                    std::chrono::milliseconds time_limit = std::chrono::seconds(5));

  const std::string& service() const { return service_; }

 private:
  Result<void> store_secret(std::string_view entry, std::string_view secret) override;
  Result<std::optional<std::string>> read_secret(std::string_view entry) override;
  Result<void> remove_secret(std::string_view entry) override;
  Result<std::vector<std::string>> find_entries() override;
  Result<void> remove_entries_without_name() override;

  std::string service_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace tamsolix::store
