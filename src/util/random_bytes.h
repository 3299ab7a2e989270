#pragma once

// Bytes from the system's random source, for keys, codes, topics and message
// identifiers that must not be guessed.

#include <cstddef>
#include <string>

#include "util/result.h"

namespace tamsolix::util {

// `n` random bytes, or the failure of the random source as a text.
Result<std::string> random_bytes(std::size_t n);

}  // namespace tamsolix::util
