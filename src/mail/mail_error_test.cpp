/*
 * Checks the owner's sentence for each MailError kind, and the JSON of a mailbox report both alone
 * and wrapped with an id. The expected texts are written out in full, so a changed template or a
 * changed key order fails here.
 */
#include "mail/mail_error.h"

#include <gtest/gtest.h>

#include "mail/mail_account.h"
#include "mail/texts.h"

namespace tamsolix::mail {
namespace {

TEST(MailError, EachKindRendersItsSentence) {
  // The braces case guards the substitution: a server's text may itself hold {}, which must come
  // out untouched instead of being taken for a placeholder.
  struct Case {
    std::string_view name;
    MailError error;
    std::string text;
  } cases[] = {
      {"unreachable", MailError::unreachable("imap.example.com:993: connection refused"),
       "Could not reach the mail server (imap.example.com:993: connection refused). Check the "
       "server name and your internet connection."},
      {"sign-in refused", MailError::sign_in_refused("Authentication failed."),
       "The mail server refused the sign-in. Check the address and the app password. "
       "(Authentication failed.)"},
      {"server said", MailError::server_said("Mailbox doesn't exist: X"),
       "The mail server said: Mailbox doesn't exist: X"},
      {"timed out", MailError::timed_out(kStepSigningInImap),
       "The mail server did not answer in time (signing in to IMAP)."},
      {"other is its text alone", MailError::other("'exa mple' is not a valid server name"),
       "'exa mple' is not a valid server name"},
      {"braces in the text stay", MailError::server_said("odd {} text"),
       "The mail server said: odd {} text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mail_error_text(c.error), c.text);
  }
}

TEST(MailboxReport, WritesItsKeysAndTheAddAnswer) {
  EXPECT_EQ(added_mailbox_json(7, {12, "Sent", true}).dump(),
            R"({"id":7,"report":{"inboxMessages":12,"sentFolder":"Sent","canMove":true}})");
  // A mailbox without a Sent folder keeps the sentFolder key with null, so a reader can tell it
  // from a folder name.
  EXPECT_EQ(mailbox_report_json({0, std::nullopt, false}).dump(),
            R"({"inboxMessages":0,"sentFolder":null,"canMove":false})");
}

}  // namespace
}  // namespace tamsolix::mail
