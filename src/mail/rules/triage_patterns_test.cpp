#include "mail/rules/triage_patterns.h"

#include <gtest/gtest.h>

namespace tamsolix::mail {
namespace {

TEST(TriagePatterns, NoReplySenders) {
  struct Case {
    std::string_view address;
    bool automated;
  } cases[] = {
      {"noreply@shop.example", true},
      {"no-reply@shop.example", true},
      {"NoReply.team@shop.example", true},
      {"notification+abc@x.example", true},
      {"notifications@x.example", true},
      {"alert-bot@x.example", true},
      {"alerts@x.example", true},
      {"do-not-reply@x.example", true},
      {"donotreply@x.example", true},
      {"MAILER-DAEMON@x.example", true},
      {"postmaster@x.example", true},
      // Every usual spelling of "no reply" and "do not reply".
      {"no_reply@shop.example", true},
      {"No_Reply@shop.example", true},
      {"no.reply@shop.example", true},
      {"no_reply_billing@shop.example", true},
      {"do_not_reply@x.example", true},
      {"DoNotReply@x.example", true},
      {"do.not.reply@x.example", true},
      {"do-not_reply@x.example", true},
      {"dont-reply@x.example", true},
      {"dontreply@x.example", true},
      // A letter after the word: a person's or team's own address.
      {"noreplyteam@x.example", false},
      {"no_replyteam@x.example", false},
      {"alertness@x.example", false},
      {"anna.noreply@x.example", false},
      // Tested as given: a blank before the address is no automated sender.
      {" noreply@x.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_noreply_sender(c.address), c.automated);
  }
}

TEST(TriagePatterns, SecurityAndReceiptWords) {
  struct Case {
    std::string_view text;
    bool security, receipt;
  } cases[] = {
      {"Your verification code", true, false},
      {"YOUR ONE-TIME PASSWORD", true, false},
      {"New sign-in to your account", true, false},
      {"new signin from Firefox", true, false},
      {"Your account was locked", true, false},
      {"Enable 2FA today", true, false},
      {"2fast delivery", false, false},
      {"Please verify your email", true, false},
      {"Your receipt from Shop", false, true},
      {"Factuur 2024-001", false, true},
      {"Payment declined", false, true},
      {"Your subscription has been renewed", false, true},
      {"Your trial is ending", false, true},
      {"receipts", false, false},
      {"Unusual\u00A0activity", false, false},
      // Unicode case folding.
      {"\xC3\x9C" "ber: SECURITY ALERT", true, false},
      {"\xFF\xFE invalid bytes then invoice", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches_security_words(c.text), c.security);
    EXPECT_EQ(matches_receipt_words(c.text), c.receipt);
  }
}

}  // namespace
}  // namespace tamsolix::mail
