#pragma once

#include <cstdint>

namespace tamsolix::peers {

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, which is
// written to `port`. Throws std::runtime_error naming `who` when it cannot
// listen.
int listen_on_loopback(std::uint16_t& port, const char* who);

}  // namespace tamsolix::peers
