#include "util/zero_width.h"

#include <glib.h>

namespace tamsolix::util {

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

}  // namespace tamsolix::util
