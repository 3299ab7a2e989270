#include "jobs/builtin/inbox_triage/visible_text.h"

#include <glib.h>

#include "util/zero_width.h"

namespace tamsolix::jobs::triage {

bool is_invisible(char32_t c) {
  // Letters and symbols by their class that are drawn as blanks.
  return g_unichar_isspace(c) || util::is_zero_width(c) || c == 0x115F || c == 0x1160 ||
         c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

bool shows_nothing(std::string_view text) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!is_invisible(c)) return false;
    at = g_utf8_next_char(at);
  }
  return true;
}

}  // namespace tamsolix::jobs::triage
