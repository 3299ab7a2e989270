#pragma once

// Whether an address names this computer: the one rule for the whole program.
// Plain http is allowed only to this computer (an AI key, the ntfy topic), and
// a "custom" AI server on it counts as local. The decision rests on the host
// the HTTP client would connect to, parsed by curl, never on a piece of the
// text: "http://localhost.example.com" and "http://127.0.0.1@example.com" are
// somewhere else.
//
// This computer is exactly the host "localhost" (in any letter case) or
// "127.0.0.1". Other loopback forms (127.0.0.2, the IPv6 "[::1]") are not
// counted: a local model server is reached as the presets name it.

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::net {

struct AddressParts {
  std::string scheme;  // lower case: "http", "https"
  std::string host;    // as the URL names it; an IPv6 address keeps its brackets
};

// The scheme and host of an absolute http or https address; none when the text
// is not one (no scheme, another scheme, malformed).
std::optional<AddressParts> parse_address(std::string_view address);

// The path and the query (empty when none) of an absolute address, as the same
// parser reads it ("http://localhost" has the path "/"); none when the text
// is not an address curl accepts. For addresses that come back from a browser.
struct AddressTarget {
  std::string path;
  std::string query;
};
std::optional<AddressTarget> parse_target(std::string_view address);

// True for exactly "localhost" (any letter case) or "127.0.0.1".
bool is_this_computer_host(std::string_view host);

// Whether the text is an http or https address whose host is this computer.
bool is_this_computer(std::string_view address);

}  // namespace tamsolix::net
