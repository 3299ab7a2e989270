#include "net/local_address.h"

#include <gtest/gtest.h>

namespace tamsolix::net {
namespace {

TEST(ThisComputer, IsExactlyLocalhostOr127001ByTheParsedHost) {
  struct Case {
    std::string_view name;
    std::string_view address;
    bool here;
  } cases[] = {
      {"localhost with a port and path", "http://localhost:8080/v1", true},
      {"localhost in capitals", "https://LOCALHOST", true},
      {"127.0.0.1", "http://127.0.0.1:2586/ntfy", true},
      {"another loopback address", "http://127.0.0.2", false},
      {"IPv6 loopback", "http://[::1]:8080", false},
      {"a name that starts with localhost", "http://localhost.example.net", false},
      {"a name that starts with 127.0.0.1", "http://127.0.0.1.nip.io", false},
      {"user info naming this computer", "http://127.0.0.1@example.com/", false},
      {"user info naming another host", "http://localhost:80@example.net", false},
      {"this computer only in the query", "https://example.com/?u=://localhost", false},
      {"a colon without port", "http://localhost:", false},
      {"a colon without port before the path", "http://127.0.0.1:/v1", false},
      {"no scheme", "localhost:8080", false},
      {"another scheme", "ftp://localhost", false},
      {"not an address", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_this_computer(c.address), c.here);
  }
}

}  // namespace
}  // namespace tamsolix::net
