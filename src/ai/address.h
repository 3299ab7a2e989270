#pragma once

// Reading an AI provider's address the way the HTTP client will use it, so
// that "on this computer" and "encrypted" are decided by the parsed scheme and
// host, never by a piece of the text (a host such as localhost.example.com is
// somewhere else).

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::ai {

struct AddressParts {
  std::string scheme;  // lower case: "http", "https"
  std::string host;    // as the URL names it; an IPv6 address keeps its brackets
};

// The scheme and host of an absolute http or https address; none when the text
// is not one (no scheme, another scheme, malformed).
std::optional<AddressParts> parse_address(std::string_view address);

// True for exactly "localhost" (any letter case), an IPv4 address in
// 127.0.0.0/8, or the IPv6 loopback address in brackets ("[::1]").
bool is_this_computer_host(std::string_view host);

// Whether the address names a host on this computer.
bool is_this_computer(std::string_view address);

// Whether a key may travel to this address: https anywhere, or plain http to
// this computer only.
bool may_carry_key(std::string_view address);

}  // namespace tamsolix::ai
