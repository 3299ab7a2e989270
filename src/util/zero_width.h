#pragma once

#include <string_view>

namespace tamsolix::util {

// Format characters (zero-width spaces and joiners, the byte order mark, the
// soft hyphen, bidirectional marks), controls and combining marks:
// characters that take no room of their own. A byte count sees them, the
// reader does not.
bool is_zero_width(char32_t c);

}  // namespace tamsolix::util
