#pragma once

// Whether a text shows anything: the reader's test of a text that holds no
// words. A zero-width space, a byte order mark or a soft hyphen looks like a
// character to a byte count and like nothing to the owner and the AI.

#include <string_view>

namespace tamsolix::jobs::triage {

// White space, the zero-width characters (util/zero_width.h) and the blank
// fillers of Hangul and Braille: characters that show nothing.
bool is_invisible(char32_t c);

// Whether `text` (UTF-8) is empty or holds only invisible characters. A byte
// that is not UTF-8 counts as shown.
bool shows_nothing(std::string_view text);

}  // namespace tamsolix::jobs::triage
