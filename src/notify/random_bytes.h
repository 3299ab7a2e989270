#pragma once

// Bytes from the system's random source, for the suggested ntfy topic and the
// Telegram pairing code.

#include <cstddef>
#include <string>

#include "util/result.h"

namespace tamsolix::notify {

// `n` random bytes, or the failure of the random source as a text.
Result<std::string> random_bytes(std::size_t n);

}  // namespace tamsolix::notify
