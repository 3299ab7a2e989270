#pragma once

// A keychain that is locked: the default keyring of the private test session
// (tests/peers/keyring_session.sh) given a password and locked, as the
// owner's keyring is after a log-in that did not unlock it. Unlocking it
// would need the owner to type the password into a prompt.

#include <memory>
#include <string>

namespace tamsolix::testing {

class LockedKeychain {
 public:
  // Gives the default keyring a password and locks it, only where
  // own_keyring_problem() finds none; otherwise changes nothing and problem()
  // says why.
  LockedKeychain();
  // Unlocks the keyring and takes its password away again.
  ~LockedKeychain();
  LockedKeychain(const LockedKeychain&) = delete;
  LockedKeychain& operator=(const LockedKeychain&) = delete;

  // Empty when the keyring is locked.
  const std::string& problem() const { return problem_; }

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::string problem_;
};

}  // namespace tamsolix::testing
