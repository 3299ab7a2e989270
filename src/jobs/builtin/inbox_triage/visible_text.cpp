#include "jobs/builtin/inbox_triage/visible_text.h"

#include <glib.h>

namespace tamsolix::jobs::triage {

bool is_zero_width(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_FORMAT:
    case G_UNICODE_CONTROL:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    default:
      return g_unichar_iszerowidth(c);
  }
}

bool is_invisible(char32_t c) {
  // Letters and symbols by their class that are drawn as blanks.
  return g_unichar_isspace(c) || is_zero_width(c) || c == 0x115F || c == 0x1160 || c == 0x3164 ||
         c == 0xFFA0 || c == 0x2800;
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
