#pragma once

// A keychain that hangs: the Secret Service daemon of the private test
// session (tests/peers/keyring_session.sh) stopped with SIGSTOP. Calls made
// meanwhile are not refused; they wait in the bus and are carried out once
// the daemon runs again.

#include <sys/types.h>

#include <memory>
#include <string>

namespace tamsolix::testing {

// Why this test program may not stop, kill or lock the keychain's daemon:
// only on a keyring session of its own (StoppedKeychain::allowed()) and only
// inside the private test session, never the owner's own keychain. Empty when
// it may.
std::string own_keyring_problem();

class StoppedKeychain {
 public:
  // Whether this test program may stop the keychain: only when it runs on a
  // keyring session of its own (the *_stalled_keychain entries), where
  // stopping the daemon holds up no other test program. Tests that stop it
  // skip themselves otherwise.
  static bool allowed();

  // Stops the daemon that owns the Secret Service name on the session bus,
  // only when allowed() and inside the private test session; otherwise stops
  // nothing and problem() says why.
  StoppedKeychain();
  // Lets the daemon run again.
  ~StoppedKeychain();
  StoppedKeychain(const StoppedKeychain&) = delete;
  StoppedKeychain& operator=(const StoppedKeychain&) = delete;

  // Empty when the daemon is stopped.
  const std::string& problem() const { return problem_; }
  void resume();

  // Ends the stopped daemon once a call this process made to it since it was
  // stopped waits in it, as a daemon that dies during a call: the bus then
  // answers that call itself, with no reply. A fresh daemon on the same
  // keyring takes the name afterwards, so that later cases find a keychain.
  // False, with problem() saying why, when no call came or no daemon started.
  bool kill_during_a_call();

 private:
  struct CallWatch;

  pid_t pid_ = 0;
  std::string problem_;
  std::unique_ptr<CallWatch> calls_;
};

}  // namespace tamsolix::testing
