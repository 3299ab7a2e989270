/*
 * Appends both arguments unchanged, so base64 is left to the caller; empty ones still give the
 * full frame.
 */
#include "mail/xoauth2.h"

namespace tamsolix::mail {

std::string xoauth2_initial_response(std::string_view user, std::string_view access_token) {
  constexpr char kSeparator = '\x01';
  std::string s = "user=";
  s.append(user);
  s += kSeparator;
  s.append("auth=Bearer ").append(access_token);
  s += kSeparator;
  s += kSeparator;
  return s;
}

}  // namespace tamsolix::mail
