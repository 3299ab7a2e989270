/*
 * Checks the rules for addresses on this computer with two tables of cases. The first runs whole
 * addresses through is_this_computer. The second runs single hosts through the three other rules
 * side by side, so a change that makes two of them agree where they should differ shows up in a
 * row.
 */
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

// The mail rule and the proxy rule differ from the one above, each as its
// name says; the rows where they part are the point of this table.
TEST(ThisComputer, TheTwoNamedVariantsDifferOnlyAsTheirNamesSay) {
  // LocalHost passes the first rule and fails the typed one, which compares letter case; [::1]
  // does the reverse.
  struct Case {
    std::string_view host;
    bool this_computer;  // is_this_computer_host
    bool as_typed;       // is_this_computer_host_as_typed
    bool loopback;       // stays_on_loopback of "http://HOST:1/"
  } cases[] = {
      {"localhost", true, true, true},       {"127.0.0.1", true, true, true},
      {"LocalHost", true, false, true},      {"[::1]", false, true, true},
      {"127.0.0.2", false, false, true},     {"[::ffff:127.0.0.1]", false, false, true},
      {"api.localhost", false, false, true}, {"localhost.example.net", false, false, false},
      {"192.168.1.10", false, false, false}, {"[::2]", false, false, false},
      {"example.com", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_this_computer_host(c.host), c.this_computer);
    EXPECT_EQ(is_this_computer_host_as_typed(c.host), c.as_typed);
    // This rule takes an address, so the host is wrapped into one. The port is there to show that
    // it plays no part in the comparison.
    EXPECT_EQ(stays_on_loopback("http://" + std::string(c.host) + ":1/"), c.loopback);
  }
  // Kept out of the table because an IPv6 host cannot stand in an address without its brackets.
  EXPECT_TRUE(is_this_computer_host_as_typed("::1"));  // as typed in a mail server field
  // The part before the @ is user info; the host is example.com.
  EXPECT_FALSE(stays_on_loopback("http://127.0.0.1@example.com/"));
}

}  // namespace
}  // namespace tamsolix::net
