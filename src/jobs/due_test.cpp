/*
 * Checks is_due and next_run_time together against one table of cases, with Berlin as local time.
 * Each case gives a schedule, a current time and the two stamps, and the loop builds a job row
 * from them and compares both answers. The cases cover slot boundaries, weekends, both clock
 * changes and schedules that cannot be read. A separate test covers a job that is off.
 */
#include "jobs/due.h"

#include <gtest/gtest.h>

#include "util/berlin_time_for_test.h"

namespace tamsolix::jobs {
namespace {

constexpr std::string_view kDaily8 = R"({"type":"daily","at":"08:00"})";
constexpr std::string_view kWeekdays8 = R"({"type":"weekdays","at":"08:00"})";
// Gives slots at 07:00, 09:00 and so on up to 19:00, as 21:00 would lie past the end. In winter
// the last one is 18:00 UTC, so at 20:00 UTC the next is 07:00 the day after.
constexpr std::string_view kEvery2 = R"({"type":"every_hours","n":2,"from":"07:00","to":"20:00"})";
// Falls in the hour that the clock changes affect. On 31 March 2024 there is no 02:30, and the
// slot moves to 03:00, which is 01:00 UTC. On 27 October 02:30 comes twice, and the first, 00:30
// UTC, counts.
constexpr std::string_view kDaily0230 = R"({"type":"daily","at":"02:30"})";
// On 27 October the 02:00 slot is 00:00 UTC and the 03:00 slot is 02:00 UTC. The repeated hour
// between them has no slot of its own, so a run at 00:00:01 UTC still covers 01:30 UTC.
constexpr std::string_view kHourlyNight =
    R"({"type":"every_hours","n":1,"from":"00:00","to":"05:00"})";

util::Instant utc(std::string_view text) { return util::parse_timestamp(text).value(); }

std::optional<std::string> opt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

using DueTest = util::BerlinTime;

// Every time below is UTC; Berlin is UTC+1 in winter and UTC+2 in summer.
TEST_F(DueTest, DecidesByTheNewestPassedSlotOnly) {
  struct Case {
    std::string_view name;
    std::string_view schedule;
    std::string_view now;
    // May carry an offset: 08:00:05+01:00 is 07:00:05 UTC, five seconds after the winter slot of
    // 08:00, so that slot has been run.
    std::string_view last_run;    // empty: none
    // With the slot at 07:00 UTC, a job switched on at 07:30 waits for the next day, while one
    // switched on at 06:30 is due.
    std::string_view enabled_at;  // empty: none
    bool due;
    // Strictly later than now: when now is exactly the 07:00 UTC slot, that slot is already due
    // and the next is a day later.
    std::string_view next;  // empty: none
  } cases[] = {
      {"daily, nothing recorded, before today's slot", kDaily8, "2024-01-10T06:00:00Z", "", "",
       true, "2024-01-10T07:00:00Z"},
      {"daily, ran after yesterday's slot", kDaily8, "2024-01-10T06:00:00Z", "2024-01-09T07:00:05Z",
       "", false, "2024-01-10T07:00:00Z"},
      {"daily, last run exactly at the slot", kDaily8, "2024-01-10T06:00:00Z",
       "2024-01-09T07:00:00.000Z", "", false, "2024-01-10T07:00:00Z"},
      {"daily, a slot equal to now has passed", kDaily8, "2024-01-10T07:00:00Z",
       "2024-01-09T07:00:01Z", "", true, "2024-01-11T07:00:00Z"},
      {"daily, missed slots run once", kDaily8, "2024-01-10T09:00:00Z", "2024-01-05T07:00:01Z", "",
       true, "2024-01-11T07:00:00Z"},
      {"daily, switched on after the slot waits", kDaily8, "2024-01-10T07:45:00Z", "",
       "2024-01-10T07:30:00Z", false, "2024-01-11T07:00:00Z"},
      {"daily, switched on before the slot", kDaily8, "2024-01-10T07:45:00Z", "",
       "2024-01-10T06:30:00Z", true, "2024-01-11T07:00:00Z"},
      {"daily, unreadable last run counts as none", kDaily8, "2024-01-10T06:00:00Z", "yesterday",
       "", true, "2024-01-10T07:00:00Z"},
      {"daily, last run with an offset", kDaily8, "2024-01-10T06:00:00Z",
       "2024-01-09T08:00:05+01:00", "", false, "2024-01-10T07:00:00Z"},
      {"weekdays, Monday before the slot looks at Friday", kWeekdays8, "2024-01-15T06:00:00Z",
       "2024-01-12T07:00:01Z", "", false, "2024-01-15T07:00:00Z"},
      {"weekdays, Friday's slot not run yet", kWeekdays8, "2024-01-15T06:00:00Z",
       "2024-01-11T07:00:01Z", "", true, "2024-01-15T07:00:00Z"},
      {"weekdays, Saturday waits for Monday", kWeekdays8, "2024-01-13T12:00:00Z",
       "2024-01-12T07:00:01Z", "", false, "2024-01-15T07:00:00Z"},
      {"every 2 hours, between slots", kEvery2, "2024-01-10T12:30:00Z", "2024-01-10T10:00:00.5Z",
       "", true, "2024-01-10T14:00:00Z"},
      {"every 2 hours, ran at this slot", kEvery2, "2024-01-10T12:30:00Z", "2024-01-10T12:00:00.5Z",
       "", false, "2024-01-10T14:00:00Z"},
      {"every 2 hours, after the last slot of the day", kEvery2, "2024-01-10T20:00:00Z",
       "2024-01-10T16:00:01Z", "", true, "2024-01-11T06:00:00Z"},
      {"spring: 02:30 runs at 03:00", kDaily0230, "2024-03-31T01:30:00Z", "2024-03-30T01:30:00Z",
       "", true, "2024-04-01T00:30:00Z"},
      {"spring: not before 03:00", kDaily0230, "2024-03-31T00:59:59Z", "2024-03-30T01:30:00Z", "",
       false, "2024-03-31T01:00:00Z"},
      {"autumn: 02:30 is its first occurrence", kDaily0230, "2024-10-27T00:30:00Z",
       "2024-10-26T00:30:00Z", "", true, "2024-10-28T01:30:00Z"},
      {"autumn: the repeated hour does not run again", kHourlyNight, "2024-10-27T01:30:00Z",
       "2024-10-27T00:00:01Z", "", false, "2024-10-27T02:00:00Z"},
      {"autumn: 03:00 after the fold", kHourlyNight, "2024-10-27T02:00:00Z", "2024-10-27T00:00:01Z",
       "", true, "2024-10-27T03:00:00Z"},
      {"the column default {} is never due", "{}", "2024-01-10T06:00:00Z", "", "", false, ""},
      {"a key the variant lacks", R"({"type":"daily","at":"08:00","n":1})", "2024-01-10T06:00:00Z",
       "", "", false, ""},
      {"an unreadable time", R"({"type":"daily","at":"8"})", "2024-01-10T06:00:00Z", "", "", false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by position, so the values must follow the field order of JobRow. The job is on in
    // each case, since next_run_time answers nothing for one that is off.
    JobRow row{"j", true, std::string(c.schedule), "ask",
               {},  {},   opt(c.last_run),         opt(c.enabled_at),
               "{}"};
    EXPECT_EQ(is_due(utc(c.now), row), c.due);
    auto next = next_run_time(utc(c.now), row);
    // Only the schedules that cannot be read expect no next run.
    if (c.next.empty()) {
      EXPECT_FALSE(next);
    } else {
      // Stops the test here, so that an empty result is not dereferenced below.
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, utc(c.next));
    }
  }
}

TEST_F(DueTest, ADisabledJobHasNoNextRun) {
  JobRow row{"j", false, std::string(kDaily8), "ask", {}, {}, {}, {}, "{}"};
  EXPECT_FALSE(next_run_time(utc("2024-01-10T06:00:00Z"), row));
}

}  // namespace
}  // namespace tamsolix::jobs
