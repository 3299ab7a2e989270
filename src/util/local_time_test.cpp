/*
 * Checks, under Berlin time, how local dates and times map to instants and back, and how strict
 * parse_timestamp is. The fixture calls tzset itself after changing TZ, because the tested code
 * does so just once per process. Expected instants go through parse_timestamp, which the last test
 * checks against plain millisecond counts.
 */
#include "util/local_time.h"

#include <gtest/gtest.h>

#include "util/berlin_time_for_test.h"

namespace tamsolix::util {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Uses EXPECT because an ASSERT cannot return from a function with a result; bad text then gives
// the epoch and the test goes on.
Instant utc(std::string_view text) {
  auto t = parse_timestamp(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Instant{});
}

using LocalTime = BerlinTime;

TEST_F(LocalTime, TurnsASlotIntoAnInstantAcrossBothClockChanges) {
  // In the gap, 02:30 needs one half-hour step to reach 03:00, while 02:15 first becomes 02:45,
  // still in the gap, and then 03:15, which is 01:15 UTC. In October 02:30 occurs at 00:30 and
  // 01:30 UTC, and the earlier is expected.
  struct Case {
    std::string_view name;
    LocalDate date;
    TimeOfDay time;
    std::string_view instant;
  } cases[] = {
      {"winter", {year(2024), month(1), day(10)}, {8, 0}, "2024-01-10T07:00:00Z"},
      {"summer", {year(2024), month(7), day(10)}, {8, 0}, "2024-07-10T06:00:00Z"},
      {"gap 02:30 moves to 03:00",
       {year(2024), month(3), day(31)},
       {2, 30},
       "2024-03-31T01:00:00Z"},
      {"gap 02:15 moves to 03:15",
       {year(2024), month(3), day(31)},
       {2, 15},
       "2024-03-31T01:15:00Z"},
      {"gap 02:00 moves to 03:00", {year(2024), month(3), day(31)}, {2, 0}, "2024-03-31T01:00:00Z"},
      {"just before the gap", {year(2024), month(3), day(31)}, {1, 59}, "2024-03-31T00:59:00Z"},
      {"twice: the earlier one", {year(2024), month(10), day(27)}, {2, 30}, "2024-10-27T00:30:00Z"},
      {"after the fold", {year(2024), month(10), day(27)}, {3, 0}, "2024-10-27T02:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_date_time(c.date, c.time), utc(c.instant));
  }
}

TEST_F(LocalTime, FindsTheLocalDateAndWritesTheLocalOffset) {
  // Berlin is one hour ahead in January, so 23:30 UTC is already 00:30 on the 11th.
  EXPECT_EQ(local_date_of(utc("2024-01-10T23:30:00Z")), (LocalDate{year(2024), month(1), day(11)}));
  EXPECT_EQ(local_date_of(utc("2024-01-10T22:59:59Z")), (LocalDate{year(2024), month(1), day(10)}));
  EXPECT_EQ(format_local_timestamp(utc("2024-01-10T07:00:00Z")), "2024-01-10T08:00:00+01:00");
  // The very instant of the change already carries the summer offset.
  EXPECT_EQ(format_local_timestamp(utc("2024-03-31T01:00:00Z")), "2024-03-31T03:00:00+02:00");
}

TEST(ParseTimestamp, AcceptsRfc3339AndNothingElse) {
  // Second 60 is accepted and counts on into the next minute, giving 60000. The nanosecond row is
  // compared after a cast that cuts it to 123 milliseconds.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;  // since the epoch
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.250Z", 1250},
      {"1970-01-01t00:00:01z", 1000},
      {"1970-01-01 01:00:00+01:00", 0},
      {"1969-12-31T23:30:00-00:30", 0},
      {"1970-01-01T00:00:60Z", 60000},
      {"2024-05-01T08:00:00.123456789Z", 1714550400123},
      {"", std::nullopt},
      {"1970-01-01", std::nullopt},
      {"1970-01-01T00:00:00", std::nullopt},
      {"1970-01-01T00:00Z", std::nullopt},
      {"1970-01-01T00:00:00.Z", std::nullopt},
      {"1970-01-01T00:00:00+0100", std::nullopt},
      {"1970-01-01T00:00:00Z ", std::nullopt},
      {"1970-13-01T00:00:00Z", std::nullopt},
      {"1970-02-30T00:00:00Z", std::nullopt},
      {"1970-01-01T24:00:00Z", std::nullopt},
      {"70-01-01T00:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_timestamp(c.text);
    // ASSERT ends the test on a mismatch, so `*c.ms` below is read only when it holds a value.
    ASSERT_EQ(t.has_value(), c.ms.has_value());
    if (t) {
      EXPECT_EQ(
          std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count(),
          *c.ms);
    }
  }
}

}  // namespace
}  // namespace tamsolix::util
