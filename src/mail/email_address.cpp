/*
 * Tests an address's shape with plain string searches on the trimmed text.
 */
#include "mail/email_address.h"

#include "util/text.h"

namespace tamsolix::mail {

bool is_email_address(std::string_view text) {
  std::string_view t = util::trim_unicode_space(text);
  auto at = t.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = t.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.')
    return false;
  if (t.find_first_of(",<>") != std::string_view::npos) return false;
  // Since t is trimmed, only white space inside the address can fail here.
  return !util::has_unicode_space(t);
}

}  // namespace tamsolix::mail
