#include "jobs/builtin/inbox_triage/unreadable.h"

#include <gtest/gtest.h>

namespace tamsolix::jobs::triage {
namespace {

using Mails = std::vector<UnreadableMail>;

TEST(Unreadable, FailedRunsOnSharedMessagesCountOnAndNarrowDown) {
  const Unreadable before{5, 7, {{1, "a"}, {2, "b"}, {3, "c"}}, 2};
  struct Case {
    std::string_view name;
    std::optional<Unreadable> before;
    std::int64_t mailbox;
    std::uint32_t uid_validity;
    Mails now;
    Unreadable expected;
  } cases[] = {
      {"first failure", std::nullopt, 5, 7, {{2, "b"}, {1, "a"}}, {5, 7, {{1, "a"}, {2, "b"}}, 1}},
      {"the same messages and more",
       before,
       5,
       7,
       {{2, "b"}, {3, "c"}, {4, "d"}},
       {5, 7, {{2, "b"}, {3, "c"}}, 3}},
      {"no message shared", before, 5, 7, {{4, "d"}}, {5, 7, {{4, "d"}}, 1}},
      {"another mailbox", before, 6, 7, {{1, "a"}}, {6, 7, {{1, "a"}}, 1}},
      {"a renumbered INBOX", before, 5, 8, {{1, "a"}}, {5, 8, {{1, "a"}}, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(after_failure(c.before, c.mailbox, c.uid_validity, c.now), c.expected);
  }
  EXPECT_FALSE(before.to_skip());
  EXPECT_TRUE(after_failure(before, 5, 7, {{1, "a"}}).to_skip());

  Unreadable long_subject = after_failure(std::nullopt, 5, 7, {{1, std::string(1000, 'x')}});
  EXPECT_EQ(long_subject.mails[0].subject.size(), 300u);
}

TEST(Unreadable, OnlyAWellFormedNoteOfThisMailboxIsRead) {
  Json state = {{"cursor", {{"uidValidity", 7}, {"lastUid", 9}}},
                {"unreadable",
                 {{"mailbox", 5},
                  {"uidValidity", 7},
                  {"mails", {{{"uid", 10}, {"subject", "Hi"}}}},
                  {"failedRuns", 3}}}};
  auto note = read_unreadable(state, 5);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, (Unreadable{5, 7, {{10, "Hi"}}, 3}));
  EXPECT_FALSE(read_unreadable(state, 6));

  Json bad = state;
  bad["unreadable"]["mails"][0]["uid"] = -1;
  EXPECT_FALSE(read_unreadable(bad, 5));
  bad = state;
  bad["unreadable"]["mails"] = Json::array();
  EXPECT_FALSE(read_unreadable(bad, 5));
  EXPECT_FALSE(read_unreadable(Json::array(), 5));

  erase_unreadable(state);
  EXPECT_EQ(state, (Json{{"cursor", {{"uidValidity", 7}, {"lastUid", 9}}}}));
}

TEST(Unreadable, TheSkippedLine) {
  EXPECT_EQ(skipped_line({{4, "Invoice 12"}}),
            "1 message could not be read and was skipped: Invoice 12");
  EXPECT_EQ(skipped_line({{4, " A "}, {5, "  "}, {6, "(could not read this message)"}}),
            "3 messages could not be read and were skipped: A; (no subject); (could not read "
            "this message)");
}

}  // namespace
}  // namespace tamsolix::jobs::triage
