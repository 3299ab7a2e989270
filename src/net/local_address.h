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

// Two callers need a rule of their own; each differs from the one above as
// its name says.

// The mail rule for a server without encryption: the host exactly as typed,
// letter case included, is "localhost", "127.0.0.1", "::1" or "[::1]". It is
// stricter in letter case and also takes the IPv6 loopback, which mail
// servers on this computer often listen on.
bool is_this_computer_host_as_typed(std::string_view host);

// Whether a connection to the http or https address stays on this machine:
// any loopback form ("localhost" and names below it, 127.0.0.0/8, ::1 and
// its IPv4-mapped form). Wider than is_this_computer on purpose: it decides
// what never goes through a proxy, since a key or topic sent in the clear to
// a server here must not reach a proxy elsewhere.
bool stays_on_loopback(std::string_view address);

}  // namespace tamsolix::net
