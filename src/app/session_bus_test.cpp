#include "app/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace tamsolix::app {
namespace {

using namespace std::chrono_literals;

// A bus that takes connections and never says a word: the kernel completes
// each connection into the listen queue, and nobody reads or answers.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Sets the session bus address for one case and puts the old one back.
class BusAddress {
 public:
  explicit BusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddress() {
    if (old_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(SessionBus, ASilentBusIsToldFromAnAbsentOneAndAnAnsweringOne) {
  testing::TempDir dir;
  SilentSocket silent(dir / "bus");
  ASSERT_TRUE(silent.bound());
  {
    BusAddress address("unix:path=" + (dir / "bus").string());
    EXPECT_EQ(probe_session_bus(200ms), SessionBus::kSilent);
  }
  {
    BusAddress address("unix:path=" + (dir / "nothing-here").string());
    EXPECT_EQ(probe_session_bus(5s), SessionBus::kAbsent);
  }
  // The tests run inside a session of their own with a real bus.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    EXPECT_EQ(probe_session_bus(30s), SessionBus::kAnswers);
  }
}

TEST(SessionBus, AfterStoppingNoUseWaitsForTheBus) {
  testing::TempDir dir;
  SilentSocket silent(dir / "bus");
  ASSERT_TRUE(silent.bound());
  BusAddress address("unix:path=" + (dir / "bus").string());
  stop_using_session_bus();
  // A deadline no start-up would survive: the answer must come from the
  // address, not from the timer.
  EXPECT_EQ(probe_session_bus(std::chrono::hours(1)), SessionBus::kAbsent);
}

}  // namespace
}  // namespace tamsolix::app
