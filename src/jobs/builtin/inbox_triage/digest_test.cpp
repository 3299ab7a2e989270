#include "jobs/builtin/inbox_triage/digest.h"

#include <gtest/gtest.h>

namespace tamsolix::jobs::triage {
namespace {

TriagedMail mail(std::uint32_t uid, Category category, Bucket bucket, std::string from,
                 std::string subject, std::string reason = "") {
  TriagedMail m;
  m.uid = uid;
  m.category = category;
  m.bucket = bucket;
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.reason = std::move(reason);
  return m;
}

// Two needs-you messages (one drafted in this run), one security mail and
// five handled ones, with the automated ones moved.
std::vector<TriagedMail> example() {
  std::vector<TriagedMail> mails = {
      mail(1, Category::kPersonal, Bucket::kNeedsYou, "anna@example.com", " Quote request ",
           "wants a quote for 20 chairs"),
      mail(2, Category::kSecurity, Bucket::kWorthKnowing, "security@bank.example",
           "New sign-in to your account", "a security mail: check it was you"),
      mail(3, Category::kNewsletter, Bucket::kHandled, "news@a.example", "Spring news",
           "newsletter"),
      mail(4, Category::kPersonal, Bucket::kNeedsYou, "bob@example.com", "   ", ""),
      mail(5, Category::kNewsletter, Bucket::kHandled, "news@b.example", "Deals", "newsletter"),
      mail(6, Category::kReceipt, Bucket::kHandled, "shop@c.example", "Your receipt", "receipt"),
      mail(7, Category::kNewsletter, Bucket::kHandled, "news@d.example", "Weekly", "newsletter"),
      mail(8, Category::kPersonal, Bucket::kHandled, "sales@e.example", "Cold pitch",
           "a sales pitch"),
  };
  mails[0].from_name = "Anna Berg";
  mails[0].wants_reply = true;
  mails[0].drafted = true;
  mails[1].from_name = "Bank";
  return mails;
}

TEST(Digest, TheExampleRun) {
  Digest d = build_digest(example(), std::string("moved to Tamsolix/Handled"));
  EXPECT_EQ(
      d.text,
      "\U0001F534 Needs you (2)\n"
      "\u2022 Anna Berg: Quote request \u2014 wants a quote for 20 chairs \u270D reply drafted\n"
      "\u2022 bob@example.com: (no subject)\n"
      "\U0001F7E1 Worth knowing (1)\n"
      "\u2022 \U0001F510 Bank: New sign-in to your account\n"
      "\u26AA Handled (5): 3 newsletters, 1 receipt, 1 other (moved to Tamsolix/Handled)");
  EXPECT_EQ(d.summary,
            "2 need you, 1 worth knowing, 5 handled; 1 reply waiting for your OK. Open Tamsolix "
            "to see them.");
  EXPECT_EQ(run_summary(example(), 1, false),
            "8 new: 2 need you (1 reply drafted), 1 worth knowing, 5 handled.");
}

TEST(Digest, CountsWordsAndParts) {
  std::vector<TriagedMail> handled = {
      mail(1, Category::kNotification, Bucket::kHandled, "n@x.example", "Build", "notification"),
      mail(2, Category::kReceipt, Bucket::kHandled, "r@x.example", "R1", "receipt"),
      mail(3, Category::kReceipt, Bucket::kHandled, "r@x.example", "R2", "receipt"),
      mail(4, Category::kNewsletter, Bucket::kHandled, "l@x.example", "L", "newsletter"),
      mail(5, Category::kPersonal, Bucket::kHandled, "p@x.example", "P1", "x"),
      mail(6, Category::kPersonal, Bucket::kHandled, "p@x.example", "P2", "y"),
  };
  Digest d = build_digest(handled, std::nullopt);
  EXPECT_EQ(d.text, "\u26AA Handled (6): 1 newsletter, 1 notification, 2 receipts, 2 others");
  EXPECT_EQ(d.summary, "0 need you, 0 worth knowing, 6 handled. Open Tamsolix to see them.");
  EXPECT_EQ(run_summary(handled, 0, true),
            "6 new: 0 need you, 0 worth knowing, 6 handled. More is waiting for the next run.");
  EXPECT_EQ(run_summary({}, 0, false), "No new mail.");
  // New mail that came but could not be read yet is counted, and mail that
  // waits is said to wait whether or not anything was sorted.
  RunNotes unread;
  unread.set_aside = {{7, HoldCause::kSlow, 0, "Bo", "Plans", "", 4500000},
                      {8, HoldCause::kUnreadable, 0, "Cy", "Hi", "", 900}};
  unread.new_set_aside = 2;
  EXPECT_EQ(run_summary({}, 0, true, unread),
            "2 new, none sorted yet. 2 set aside: 1 could not be read, 1 did not arrive in time; "
            "trying again next run. More is waiting for the next run.");
  // New mail that waits behind them, not read yet, came too.
  unread.new_mail = 3;
  EXPECT_EQ(run_summary({}, 0, true, unread),
            "3 new, none sorted yet. 2 set aside: 1 could not be read, 1 did not arrive in time; "
            "trying again next run. More is waiting for the next run.");
  EXPECT_EQ(run_summary({}, 0, true), "No new mail. More is waiting for the next run.");

  // A reply found already proposed by an earlier run counts in the digest,
  // not in the run's own drafted count.
  std::vector<TriagedMail> drafted = {
      mail(1, Category::kPersonal, Bucket::kNeedsYou, "a@x.example", "A", "r"),
      mail(2, Category::kPersonal, Bucket::kNeedsYou, "b@x.example", "B", "r"),
      mail(3, Category::kPersonal, Bucket::kNeedsYou, "c@x.example", "C", "r"),
  };
  for (auto& m : drafted) m.drafted = true;
  EXPECT_EQ(build_digest(drafted, std::nullopt).summary,
            "3 need you, 0 worth knowing, 0 handled; 3 replies waiting for your OK. Open Tamsolix "
            "to see them.");
  EXPECT_EQ(run_summary(drafted, 2, false),
            "3 new: 3 need you (2 replies drafted), 0 worth "
            "knowing, 0 handled.");
  EXPECT_EQ(run_summary(drafted, 0, false), "3 new: 3 need you, 0 worth knowing, 0 handled.");

  // Skipped messages come before the note that more is waiting.
  RunNotes skipped;
  skipped.skipped = {{9, HoldCause::kUnreadable, 3, "", "", "", 812}};
  EXPECT_EQ(run_summary(drafted, 2, true, skipped),
            "3 new: 3 need you (2 replies drafted), 0 worth knowing, 0 handled. 1 skipped: could "
            "not be read. More is waiting for the next run.");
  EXPECT_EQ(build_digest(drafted, std::nullopt, skipped).summary,
            "3 need you, 0 worth knowing, 0 handled; 3 replies waiting for your OK; 1 skipped: "
            "could not be read. Open Tamsolix to see them.");
}

TEST(Digest, NamesWhatTheRunSetAsideAndTheDraftsToFollow) {
  struct Case {
    std::string_view name;
    RunNotes notes;
    std::string_view summary, digest_text, digest_summary;
  } cases[] = {
      {"one refused, tried again",
       {{}, {{4, HoldCause::kRefused, 1, "Person 4", "Question 4", "", 900}}, 0, 0},
       "No new mail. 1 set aside: the AI provider refused it; trying again next run.",
       "\u23F8 Set aside (1)\n\u2022 Person 4: Question 4 \u2014 the AI provider refused this "
       "message; trying again next run",
       "0 need you, 0 worth knowing, 0 handled; 1 set aside: the AI provider refused it; trying "
       "again next run. Open Tamsolix to see them."},
      {"two of both causes, one at its last try",
       {{},
        {{4, HoldCause::kRefused, 3, "Person 4", "Question 4", "", 900},
         {6, HoldCause::kUnreadable, 1, "", "", "", 2048}},
        0,
        0},
       "No new mail. 2 set aside: 1 could not be read, 1 refused by the AI provider; 1 tried "
       "again next run.",
       "\u23F8 Set aside (2)\n\u2022 Person 4: Question 4 \u2014 the AI provider refused this "
       "message; skipped from the next run on\n\u2022 a message of 2 KB \u2014 could not be "
       "read; trying again next run",
       "0 need you, 0 worth knowing, 0 handled; 2 set aside: 1 could not be read, 1 refused by "
       "the AI provider; 1 tried again next run. Open Tamsolix to see them."},
      {"drafts to follow and drafts for earlier mail",
       {{}, {}, 4, 2},
       "No new mail. 2 replies drafted for mail read earlier. 4 more need you: drafts follow in "
       "the next run.",
       "\u270D 2 replies drafted for mail read earlier\n\u270D 4 more need you: drafts follow "
       "in the next run",
       "0 need you, 0 worth knowing, 0 handled; 2 replies waiting for your OK; 4 more need you: "
       "drafts follow in the next run. Open Tamsolix to see them."},
      // A dry run saves nothing: the next real run starts with the same drafts.
      {"a dry run's drafts to follow",
       {{}, {}, 4, 0, true},
       "No new mail. 4 more need you: the next real run drafts the same replies again, and these "
       "in the runs after it.",
       "\u270D 4 more need you: the next real run drafts the same replies again, and these in "
       "the runs after it",
       "0 need you, 0 worth knowing, 0 handled; 4 more need you: the next real run drafts the "
       "same replies again, and these in the runs after it. Open Tamsolix to see them."},
      // Whose fetch the link did not carry: no promise of the next run.
      {"drafts that wait for the link beside drafts to follow",
       [] {
         RunNotes notes;
         notes.drafts_waiting = 1;
         notes.drafts_for_link = 2;
         return notes;
       }(),
       "No new mail. 1 more need you: drafts follow in the next run. 2 more need you: drafts "
       "wait for the link to the mail server.",
       "\u270D 1 more need you: drafts follow in the next run\n\u270D 2 more need you: drafts "
       "wait for the link to the mail server",
       "0 need you, 0 worth knowing, 0 handled; 1 more need you: drafts follow in the next run; "
       "2 more need you: drafts wait for the link to the mail server. Open Tamsolix to see "
       "them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_summary({}, 0, false, c.notes), c.summary);
    Digest d = build_digest({}, std::nullopt, c.notes);
    EXPECT_EQ(d.text, c.digest_text);
    EXPECT_EQ(d.summary, c.digest_summary);
  }
}

TEST(MailItem, PayloadKeysInTheirOrder) {
  TriagedMail m = example()[0];
  EXPECT_EQ(
      mail_item_payload(m).dump(),
      R"({"uid":1,"from":"anna@example.com","fromName":"Anna Berg","subject":" Quote request ",)"
      R"("category":"personal","bucket":"needs_you","reason":"wants a quote for 20 chairs",)"
      R"("wantsReply":true,"drafted":true})");
  TriagedMail none = mail(5, Category::kReceipt, Bucket::kHandled, "", "R", "receipt");
  EXPECT_EQ(mail_item_payload(none).dump(),
            R"({"uid":5,"from":"","fromName":null,"subject":"R","category":"receipt",)"
            R"("bucket":"handled","reason":"receipt","wantsReply":false,"drafted":false})");
}

}  // namespace
}  // namespace tamsolix::jobs::triage
