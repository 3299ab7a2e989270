#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsolix::util {

// The first `n` characters (Unicode scalar values) of `text`, or all of it when
// it is shorter. Never cuts inside a character; adds no ellipsis. Invalid UTF-8
// bytes count as one character each.
std::string truncate_chars(std::string_view text, std::size_t n);

// Number of characters in the UTF-8 text, counted as truncate_chars counts them.
std::size_t count_chars(std::string_view text);

}  // namespace tamsolix::util
