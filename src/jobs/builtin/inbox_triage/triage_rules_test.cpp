#include "jobs/builtin/inbox_triage/triage_rules.h"

#include <gtest/gtest.h>

#include "jobs/builtin/inbox_triage/texts.h"

namespace tamsolix::jobs::triage {
namespace {

InboxMessage message(std::string subject, std::optional<std::string> from = "anna@example.com") {
  InboxMessage m;
  m.uid = 4;
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.head = "Hello, a short body.";
  m.text = m.head;
  return m;
}

TEST(TriageRules, SortTheMailThatNeedsNoJudgement) {
  struct Case {
    std::string_view name;
    InboxMessage m;
    Category category;
    Bucket bucket;
    std::string_view reason;
  };
  auto with = [](InboxMessage m, auto change) {
    change(m);
    return m;
  };
  InboxMessage newsletter = with(message("Our spring news"), [](auto& m) { m.list_id = true; });
  Case cases[] = {
      {"security first, even from a no-reply list",
       with(message("Your verification code", "noreply@x.example"),
            [](auto& m) { m.list_unsubscribe = true; }),
       Category::kSecurity, Bucket::kWorthKnowing, kSecurityReason},
      {"list mail", newsletter, Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"list mail about an order",
       with(newsletter, [](auto& m) { m.subject = "Your order has shipped"; }), Category::kReceipt,
       Bucket::kHandled, kReceiptReason},
      {"no-reply sender with a dot", message("Build finished", "noreply.ci@x.example"),
       Category::kNotification, Bucket::kHandled, kNotificationReason},
      {"no_reply sender", message("Build finished", "no_reply@x.example"), Category::kNotification,
       Bucket::kHandled, kNotificationReason},
      {"Do_Not_Reply sender", message("Your parcel is on its way", "Do_Not_Reply@x.example"),
       Category::kNotification, Bucket::kHandled, kNotificationReason},
      {"notification+ sender", message("Build finished", "notification+x@x.example"),
       Category::kNotification, Bucket::kHandled, kNotificationReason},
      {"alert- sender", message("Disk full", "alert-ops@x.example"), Category::kNotification,
       Bucket::kHandled, kNotificationReason},
      {"a web form's enquiry: a person in Reply-To",
       with(message("Do you sell gift vouchers?", "noreply@shop.example"),
            [](auto& m) {
              m.from_name = "Website contact form";
              m.reply_to = "tom@example.org";
            }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a marketplace relay's buyer in Reply-To",
       with(message("Question about your listing", "noreply@relay.example"),
            [](auto& m) { m.reply_to = "relay+8fk2@relay.example"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      // Enquiries speak of orders, invoices and payments as receipts do: with
      // a person to answer in Reply-To they go to the AI all the same.
      {"a web form's enquiry about an invoice",
       with(message("Contact form: I never got an invoice", "noreply@shop.example"),
            [](auto& m) { m.reply_to = "tom@example.org"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a web form's enquiry about an order",
       with(message("Website enquiry", "no-reply@shop.example"),
            [](auto& m) {
              m.reply_to = "jo@example.net";
              m.head = "Your order page says shipped but nothing came.";
            }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a marketplace relay's buyer asks about an order",
       with(message("Buyer question about your order #4411", "noreply@relay.example"),
            [](auto& m) { m.reply_to = "relay+8fk2@relay.example"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a marketplace relay's buyer asks for a refund of a payment",
       with(message("Message from a buyer", "do-not-reply@relay.example"),
            [](auto& m) {
              m.reply_to = "relay+77aa@relay.example";
              m.head = "Can I get a refund of my payment? I have the receipt.";
            }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a processor's receipt with a no-reply Reply-To",
       with(message("Your receipt from Payflow", "no-reply@payflow.example"),
            [](auto& m) { m.reply_to = "noreply@payflow.example"; }),
       Category::kReceipt, Bucket::kHandled, kReceiptReason},
      {"a processor's receipt without Reply-To",
       message("Your receipt from Payflow", "no-reply@payflow.example"), Category::kReceipt,
       Bucket::kHandled, kReceiptReason},
      // A staffed Reply-To could be a person: the AI files it (one place in a batch).
      {"a processor's receipt with its support desk in Reply-To",
       with(message("Your receipt from Payflow", "no-reply@payflow.example"),
            [](auto& m) { m.reply_to = "support@payflow.example"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a notice from notifications@ with its help desk in Reply-To",
       with(message("Your password was changed", "notifications@x.example"),
            [](auto& m) { m.reply_to = "help@x.example"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a notice from notifications@ without Reply-To",
       message("Your password was changed", "notifications@x.example"), Category::kNotification,
       Bucket::kHandled, kNotificationReason},
      {"an alert with a person in Reply-To",
       with(message("Disk nearly full", "alerts@x.example"),
            [](auto& m) { m.reply_to = "ops-lead@x.example"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"no_reply in Reply-To of a no-reply sender",
       with(message("Do you sell gift vouchers?", "noreply@shop.example"),
            [](auto& m) { m.reply_to = "no_reply@shop.example"; }),
       Category::kNotification, Bucket::kHandled, kNotificationReason},
      {"no-reply in Reply-To as well",
       with(message("Build finished", "noreply@x.example"),
            [](auto& m) { m.reply_to = "no-reply@x.example"; }),
       Category::kNotification, Bucket::kHandled, kNotificationReason},
      {"a marketplace relay's buyer message with list headers and a footer",
       with(message("Buyer question about your order #4411", "noreply@relay.example"),
            [](auto& m) {
              m.reply_to = "relay+8fk2@relay.example";
              m.list_unsubscribe = true;
              m.unsubscribe_text = true;
            }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"a list from a no-reply sender with no-reply in Reply-To",
       with(message("Our spring news", "noreply@x.example"),
            [](auto& m) {
              m.reply_to = "no-reply@x.example";
              m.list_id = true;
            }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"a list from a no-reply sender without Reply-To",
       with(message("Our spring news", "noreply@x.example"), [](auto& m) { m.list_id = true; }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"a list from a person's address with a person in Reply-To",
       with(newsletter, [](auto& m) { m.reply_to = "editor@x.example"; }), Category::kNewsletter,
       Bucket::kHandled, kNewsletterReason},
      {"noreplyteam is a person", message("Hi", "noreplyteam@x.example"), Category::kPersonal,
       Bucket::kNeedsYou, ""},
      {"a personal invoice goes to the AI",
       with(message("Question"), [](auto& m) { m.head = "please find the invoice attached"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"Precedence BULK", with(message("x"), [](auto& m) { m.precedence = "BULK"; }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"Precedence list", with(message("x"), [](auto& m) { m.precedence = "list"; }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"Precedence junk", with(message("x"), [](auto& m) { m.precedence = "junk"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"Precedence bulk and more", with(message("x"), [](auto& m) { m.precedence = "bulk mail"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"auto-submitted", with(message("x"), [](auto& m) { m.auto_submitted = true; }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"unsubscribe words", with(message("x"), [](auto& m) { m.unsubscribe_text = true; }),
       Category::kNewsletter, Bucket::kHandled, kNewsletterReason},
      {"header only with a security subject",
       with(message("Password reset requested"),
            [](auto& m) {
              m.head = "";
              m.text = std::string(kTooLargeText);
            }),
       Category::kSecurity, Bucket::kWorthKnowing, kSecurityReason},
      {"unreadable record",
       with(message(std::string(kUnreadableSubject), std::nullopt),
            [](auto& m) { m.head = m.text = ""; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
      {"security word after the first 1500 characters",
       with(message("Hello"), [](auto& m) { m.head = std::string(1500, 'x') + " security alert"; }),
       Category::kPersonal, Bucket::kNeedsYou, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriagedMail mail = apply_rules(c.m);
    EXPECT_EQ(mail.category, c.category);
    EXPECT_EQ(mail.bucket, c.bucket);
    EXPECT_EQ(mail.reason, c.reason);
    EXPECT_FALSE(mail.wants_reply);
    EXPECT_FALSE(mail.drafted);
    EXPECT_EQ(mail.uid, 4u);
    EXPECT_EQ(mail.from, c.m.from.value_or(""));
    EXPECT_EQ(mail.subject, c.m.subject);
  }
}

TEST(TriageRules, TheHaystackIsTheSubjectAndTheStartOfTheBody) {
  InboxMessage m = message("Subject");
  m.head = std::string(2000, 'h');
  EXPECT_EQ(rule_haystack(m), "Subject\n" + std::string(1500, 'h'));
  m.head = "";
  m.text = "from the text";
  EXPECT_EQ(rule_haystack(m), "Subject\nfrom the text");
}

}  // namespace
}  // namespace tamsolix::jobs::triage
