#include "mail/rules/triage_patterns.h"

#include "util/regex.h"

namespace tamsolix::mail {

bool matches_security_words(std::string_view text) {
  static const util::Regex pattern(
      R"((?i)\b(verification code|security code|one-time (code|password)|2fa|two-factor|)"
      R"(password reset|reset your password|new sign-?in|new login|sign-?in attempt|)"
      R"(unusual activity|security alert|account (was )?(locked|suspended|compromised)|)"
      R"(data breach|confirm your (email|account)|verify your (email|account))\b)");
  return pattern.search(text);
}

bool matches_receipt_words(std::string_view text) {
  static const util::Regex pattern(
      R"((?i)\b(receipt|invoice|factuur|payment (received|confirmation|failed|declined)|)"
      R"(your (order|purchase|subscription|payment)|order confirmation|renewal|)"
      R"(has been (charged|renewed|paid)|billing statement|your trial (ends|is ending))\b)");
  return pattern.search(text);
}

bool is_noreply_sender(std::string_view address) {
  static const util::Regex pattern(
      R"((?i)^(no[-_.]?reply|do[-_.]?not[-_.]?reply|dont[-_.]?reply|notifications?|alerts?|)"
      R"(mailer-daemon|postmaster)[@.+_-])");
  return pattern.search(address);
}

}  // namespace tamsolix::mail
