#include "jobs/builtin/inbox_triage/held_back.h"

#include <gtest/gtest.h>

namespace tamsolix::jobs::triage {
namespace {

HeldMail refused(std::uint32_t uid, int runs = 0) {
  return {uid, HoldCause::kRefused, runs, "Anna", "Order " + std::to_string(uid), "", 900};
}

TEST(HeldBack, EachRunCountsOnlyTheMessagesItHeldBack) {
  const HeldBack before{5, 7, {refused(1, 2), refused(2, 1), refused(3, 3)}};
  struct Case {
    std::string_view name;
    std::optional<HeldBack> before;
    std::int64_t mailbox;
    std::uint32_t uid_validity;
    std::vector<HeldMail> now;
    std::vector<int> runs;  // of the note's messages, in UID order
    // Set aside while nothing else came: counted no further.
    std::vector<HeldMail> uncounted = {};
  } cases[] = {
      {"first time", std::nullopt, 5, 7, {refused(2), refused(1)}, {1, 1}},
      // Message 2 was handled this time and message 3 skipped: both are gone.
      {"held again", before, 5, 7, {refused(1), refused(4)}, {3, 1}},
      {"nothing held", before, 5, 7, {}, {}},
      {"another mailbox", before, 6, 7, {refused(1)}, {1}},
      {"a renumbered INBOX", before, 5, 8, {refused(1)}, {1}},
      {"alone, nothing else came", before, 5, 7, {}, {2, 0}, {refused(1), refused(4)}},
      {"beside one that counts", before, 5, 7, {refused(2)}, {2, 2}, {refused(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBack after = after_run(c.before, c.mailbox, c.uid_validity, c.now, {}, c.uncounted);
    EXPECT_EQ(after.mailbox, c.mailbox);
    EXPECT_EQ(after.uid_validity, c.uid_validity);
    std::vector<int> runs;
    for (const auto& m : after.mails) runs.push_back(m.held_runs);
    EXPECT_EQ(runs, c.runs);
    EXPECT_TRUE(std::is_sorted(after.mails.begin(), after.mails.end(),
                               [](const auto& a, const auto& b) { return a.uid < b.uid; }));
  }
  EXPECT_FALSE(refused(1, 2).to_skip());
  EXPECT_TRUE(refused(1, 3).to_skip());

  // Failing alone counts too, as quiet runs, each run once; a run that
  // shows the fault is the message's own keeps them.
  HeldMail quiet = refused(1, 1);
  quiet.quiet_runs = 5;
  const HeldBack quiet_before{5, 7, {quiet}};
  HeldMail alone = after_run(quiet_before, 5, 7, {}, {}, {refused(1)}).mails.at(0);
  EXPECT_EQ(alone.held_runs, 1);
  EXPECT_EQ(alone.quiet_runs, 6);
  EXPECT_TRUE(alone.to_skip());
  HeldMail shown = after_run(quiet_before, 5, 7, {refused(1)}).mails.at(0);
  EXPECT_EQ(shown.held_runs, 2);
  EXPECT_EQ(shown.quiet_runs, 5);
  EXPECT_FALSE(shown.to_skip());

  HeldMail long_subject = refused(1);
  long_subject.subject = std::string(1000, 'x');
  EXPECT_EQ(after_run(std::nullopt, 5, 7, {long_subject}).mails[0].subject.size(), 300u);
}

TEST(HeldBack, TheNoteKeepsEverythingAndOnlyAWellFormedNoteOfThisMailboxIsRead) {
  HeldMail unread{10, HoldCause::kUnreadable, 2, "", "", "05-Mar-2024 09:15:00 +0100", 12000};
  HeldMail slow{12, HoldCause::kSlow, 0, "Bo", "Plans", "", 9000000};
  const HeldBack note{5, 7, {unread, refused(11, 1), slow}};
  Json state = {{"cursor", {{"uidValidity", 7}, {"lastUid", 11}}},
                {"unreadable", {{"mailbox", 5}}}};
  write_held_back(state, note);
  EXPECT_FALSE(state.contains("unreadable")) << state;
  EXPECT_EQ(read_held_back(state, 5), note);
  EXPECT_FALSE(read_held_back(state, 6));

  for (const char* field : {"uid", "cause", "heldRuns", "sender", "size"}) {
    SCOPED_TRACE(field);
    Json bad = state;
    bad["heldBack"]["mails"][0][field] = -1;
    EXPECT_FALSE(read_held_back(bad, 5));
  }
  EXPECT_FALSE(read_held_back(Json::array(), 5));
  // A note from before quiet runs were counted is read with none.
  Json earlier = state;
  earlier["heldBack"]["mails"][0].erase("quietRuns");
  EXPECT_EQ(read_held_back(earlier, 5), note);

  write_held_back(state, {5, 7, {}});
  EXPECT_EQ(state, (Json{{"cursor", {{"uidValidity", 7}, {"lastUid", 11}}}}));
}

TEST(HeldBack, HowTheOwnerIsToldOfAMessage) {
  EXPECT_EQ(held_mail_name(refused(4)), "Anna: Order 4");
  HeldMail blank = refused(4);
  blank.subject = "  ";
  EXPECT_EQ(held_mail_name(blank), "Anna: (no subject)");
  HeldMail unread{4, HoldCause::kUnreadable, 3, "", "", "05-Mar-2024 09:15:00 +0100", 12000};
  EXPECT_EQ(held_mail_name(unread), "a message of 12 KB received 05-Mar-2024 09:15:00 +0100");
  unread.date = "";
  unread.size = 812;
  EXPECT_EQ(held_mail_name(unread), "a message of 812 bytes");
  unread.size = 3565158;
  EXPECT_EQ(held_mail_name(unread), "a message of 3.4 MB");

  EXPECT_EQ(hold_cause_text(HoldCause::kRefused), "the AI provider refused this message");
  EXPECT_EQ(hold_cause_text(HoldCause::kUnreadable), "could not be read");
  EXPECT_EQ(hold_cause_text(HoldCause::kSlow), "did not arrive in time");
  EXPECT_EQ(skipped_causes({unread}), "could not be read");
  EXPECT_EQ(skipped_causes({refused(1), refused(2)}), "refused by the AI provider");
  EXPECT_EQ(skipped_causes({refused(1), unread, refused(2)}),
            "1 could not be read, 2 refused by the AI provider");
  // A message too slow for the link is not one that could not be read.
  HeldMail slow{7, HoldCause::kSlow, 0, "Bo", "Plans", "", 9000000};
  EXPECT_EQ(skipped_causes({slow}), "did not arrive in time");
  EXPECT_EQ(skipped_causes({slow, unread}), "1 could not be read, 1 did not arrive in time");
}

}  // namespace
}  // namespace tamsolix::jobs::triage
