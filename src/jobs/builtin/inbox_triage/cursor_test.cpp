#include "jobs/builtin/inbox_triage/cursor.h"

#include <gtest/gtest.h>

namespace tamsolix::jobs::triage {
namespace {

TEST(Cursor, CountsOnlyWhenItFitsThisMailbox) {
  struct Case {
    std::string_view name, state;
    std::optional<Cursor> cursor;
  } cases[] = {
      {"fits", R"({"mailbox": 3, "cursor": {"uidValidity": 7, "lastUid": 42, "x": 1}})",
       Cursor{7, 42}},
      {"largest values", R"({"mailbox": 3, "cursor": {"uidValidity": 4294967295, "lastUid": 0}})",
       Cursor{4294967295u, 0}},
      {"another mailbox", R"({"mailbox": 4, "cursor": {"uidValidity": 7, "lastUid": 42}})",
       std::nullopt},
      {"mailbox as text", R"({"mailbox": "3", "cursor": {"uidValidity": 7, "lastUid": 42}})",
       std::nullopt},
      {"no mailbox", R"({"cursor": {"uidValidity": 7, "lastUid": 42}})", std::nullopt},
      {"no cursor", R"({"mailbox": 3})", std::nullopt},
      {"cursor not an object", R"({"mailbox": 3, "cursor": [7, 42]})", std::nullopt},
      {"out of range", R"({"mailbox": 3, "cursor": {"uidValidity": 4294967296, "lastUid": 1}})",
       std::nullopt},
      {"negative", R"({"mailbox": 3, "cursor": {"uidValidity": 1, "lastUid": -1}})", std::nullopt},
      {"fraction", R"({"mailbox": 3, "cursor": {"uidValidity": 1, "lastUid": 1.5}})", std::nullopt},
      {"missing field", R"({"mailbox": 3, "cursor": {"uidValidity": 1}})", std::nullopt},
      {"state not an object", R"([1, 2])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_cursor(Json::parse(c.state), 3), c.cursor);
  }
}

TEST(Cursor, WritingKeepsTheOtherKeys) {
  Json state = Json::parse(R"({"note": "kept", "mailbox": 1})");
  write_cursor(state, 5, {9, 100});
  EXPECT_EQ(state.dump(),
            R"({"note":"kept","mailbox":5,"cursor":{"uidValidity":9,"lastUid":100}})");
  Json odd = Json::array();
  write_cursor(odd, 5, {0, 0});
  EXPECT_EQ(odd.dump(), R"({"mailbox":5,"cursor":{"uidValidity":0,"lastUid":0}})");
}

TEST(Cursor, SearchCriterion) {
  using namespace std::chrono;
  // 2024-03-03T01:30:00Z: two days earlier is the first of March in UTC.
  auto now = system_clock::time_point(seconds(1709429400));
  EXPECT_EQ(search_criterion(std::nullopt, now), "SINCE 01-Mar-2024");
  EXPECT_EQ(search_criterion(Cursor{7, 500}, now), "UID 501:*");
  EXPECT_EQ(search_criterion(Cursor{7, 4294967295u}, now), "UID 4294967295:*");
}

}  // namespace
}  // namespace tamsolix::jobs::triage
