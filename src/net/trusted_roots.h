#pragma once

// The public root certificates that every TLS connection trusts: Debian's
// ca-certificates bundle, compiled in at build time. The system store is not
// read at run time.

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsolix::net {

// The built-in roots as one PEM text.
std::string_view builtin_roots_pem();

// The roots to trust now: the built-in ones plus any added for tests.
std::string trusted_roots_pem();

// Test hook: also trust the certificates in `pem` (a test authority).
void add_trusted_roots_for_testing(std::string_view pem);

// Counts the calls of add_trusted_roots_for_testing (0 outside tests), so that a
// configuration built from the roots can tell it is out of date.
std::uint64_t trusted_roots_generation();

}  // namespace tamsolix::net
