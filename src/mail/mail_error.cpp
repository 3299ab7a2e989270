/*
 * Turns a MailError into the owner's sentence by putting its text into the template for its kind;
 * kOther has no template, so its text is returned as it is.
 */
#include "mail/mail_error.h"

#include "mail/texts.h"
#include "util/text.h"

namespace tamsolix::mail {

std::string mail_error_text(const MailError& error) {
  switch (error.kind) {
    case MailError::Kind::kUnreachable:
      return util::format_text(kUnreachableSentence, {error.text});
    case MailError::Kind::kSignInRefused:
      return util::format_text(kSignInRefusedSentence, {error.text});
    case MailError::Kind::kServerSaid:
      return util::format_text(kServerSaidSentence, {error.text});
    case MailError::Kind::kTimedOut:
      return util::format_text(kTimedOutSentence, {error.text});
    case MailError::Kind::kOther:
      break;
  }
  return error.text;
}

}  // namespace tamsolix::mail
