#include "jobs/builtin/inbox_triage/sort_answer.h"

#include <gtest/gtest.h>

#include "jobs/builtin/inbox_triage/texts.h"

namespace tamsolix::jobs::triage {
namespace {

using Answers = std::vector<SortAnswer>;
constexpr Bucket kNeed = Bucket::kNeedsYou;
constexpr Bucket kWorth = Bucket::kWorthKnowing;
constexpr Bucket kHandled = Bucket::kHandled;

TEST(ReadSortAnswer, FindsTheOneArrayAmongProse) {
  struct Case {
    std::string_view name, text;
    std::optional<Answers> answers;
  } cases[] = {
      {"bare array", R"([{"id": 1, "bucket": "handled"}])", Answers{{1, kHandled, false, ""}}},
      {"code fence and a sentence",
       "Here you go:\n```json\n[{\"id\": 1, \"bucket\": \"needs_you\", \"reply\": true, "
       "\"reason\": \"asks for a quote\"}]\n```\nHope this helps.",
       Answers{{1, kNeed, true, "asks for a quote"}}},
      {"two arrays", R"([{"id": 1, "bucket": "handled"}] and [{"id": 2, "bucket": "handled"}])",
       std::nullopt},
      {"a ] after the array", R"([{"id": 1, "bucket": "handled"}] (see note])", std::nullopt},
      {"a [ in the prose before", R"(Sorted [as asked]: [{"id": 1, "bucket": "handled"}])",
       std::nullopt},
      {"no brackets", "I cannot help with that.", std::nullopt},
      {"] before [", "] nothing [", std::nullopt},
      {"empty array", "[]", Answers{}},
      {"nothing fits", R"([1, "x", null, {}])", Answers{}},
      {"array elements", R"([[1, "worth_knowing"], [2, "needs_you", true, "call back"]])",
       Answers{{1, kWorth, false, ""}, {2, kNeed, true, "call back"}}},
      {"other keys ignored", R"([{"id": 3, "bucket": "handled", "score": {"a": 1, "a": 2}}])",
       Answers{{3, kHandled, false, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_sort_answer(c.text), c.answers);
  }
}

TEST(ReadSortAnswer, LeavesOutEachElementThatDoesNotFit) {
  struct Case {
    std::string_view name, element;
  } cases[] = {
      {"missing id", R"({"bucket": "handled"})"},
      {"missing bucket", R"({"id": 1})"},
      {"negative id", R"({"id": -1, "bucket": "handled"})"},
      {"fractional id", R"({"id": 1.5, "bucket": "handled"})"},
      {"whole float id", R"({"id": 1.0, "bucket": "handled"})"},
      {"exponent id", R"({"id": 1e0, "bucket": "handled"})"},
      {"id too large for 64 bits", R"({"id": 18446744073709551616, "bucket": "handled"})"},
      {"string id", R"({"id": "1", "bucket": "handled"})"},
      {"bucket in capitals", R"({"id": 1, "bucket": "NEEDS_YOU"})"},
      {"unknown bucket", R"({"id": 1, "bucket": "later"})"},
      {"null reply", R"({"id": 1, "bucket": "needs_you", "reply": null})"},
      {"string reply", R"({"id": 1, "bucket": "needs_you", "reply": "true"})"},
      {"number reason", R"({"id": 1, "bucket": "needs_you", "reason": 5})"},
      {"null reason", R"({"id": 1, "bucket": "needs_you", "reason": null})"},
      {"key given twice", R"({"id": 1, "bucket": "handled", "id": 2})"},
      {"bucket given twice alike", R"({"id": 1, "bucket": "handled", "bucket": "handled"})"},
      {"short array", R"([1])"},
      {"long array", R"([1, "handled", false, "r", "extra"])"},
      {"array with null reply", R"([1, "handled", null])"},
      {"string", R"("id 1 handled")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[" + std::string(c.element) + R"(, {"id": 9, "bucket": "handled"}])";
    EXPECT_EQ(read_sort_answer(text), (Answers{{9, kHandled, false, ""}}));
  }
}

TEST(LookupSortAnswer, TheFirstAnswerForAnIdElseTheFallback) {
  auto answers = read_sort_answer(
      R"([{"id": 1, "bucket": "worth_knowing", "reply": true, "reason": "  an update  "},
          {"id": 3, "bucket": "needs_you", "reply": true,
           "reason": "one two three four five six seven eight nine ten eleven twelve thirteen\tfourteen"},
          {"id": 3, "bucket": "handled"},
          {"id": 4, "bucket": "handled", "reply": true, "reason": "   "},
          {"id": 0, "bucket": "handled"}])");
  ASSERT_TRUE(answers);
  SortResult fallback{kNeed, false, std::string(kUnreadableAnswerReason)};
  EXPECT_EQ(lookup_sort_answer(answers, 1), (SortResult{kWorth, false, "an update"}));
  EXPECT_EQ(lookup_sort_answer(answers, 2), fallback);
  EXPECT_EQ(lookup_sort_answer(answers, 3),
            (SortResult{kNeed, true,
                        "one two three four five six seven eight nine ten eleven twelve"}));
  EXPECT_EQ(lookup_sort_answer(answers, 4), (SortResult{kHandled, false, ""}));
  EXPECT_EQ(lookup_sort_answer(std::nullopt, 1), fallback);
}

}  // namespace
}  // namespace tamsolix::jobs::triage
