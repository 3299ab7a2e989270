/*
 * Pins what the schedule functions accept, the exact sentences they refuse with and the slots they
 * produce. Most tests walk a table of cases and name the current one through SCOPED_TRACE, so a
 * failure tells which row broke. Slots are compared as one line of text, which checks their
 * number, order and values together. The refusal texts are compared word for word, so rewording
 * one in the code means changing its row here.
 */
#include "jobs/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamsolix::jobs {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Writes the slots as "07:00 09:00", padded to two digits whatever the schedule's own text looked
// like: "8:05" comes out as "08:05". No slots give an empty text.
std::string slots_text(const Schedule& s, util::LocalDate date) {
  std::string out;
  for (auto t : schedule_slots(s, date)) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

TEST(ParseHhmm, ReadsHoursAndMinutesAndNamesTheTextAsGiven) {
  // The refused rows cover separate rules: 24:00 and 12:60 the ranges, 0830 the missing colon,
  // 123:00 the two-digit limit, 08:5a and -1:00 the digits. In "08 :30" the inner space stays,
  // since only the ends are trimmed, and makes the hour three characters long.
  struct Case {
    std::string_view text;
    int hour, minute;  // -1: refused
  } cases[] = {
      {"08:30", 8, 30},  {"8:00", 8, 0},    {" 07:05 ", 7, 5}, {"0:0", 0, 0},
      {"23:59", 23, 59}, {"24:00", -1, 0},  {"12:60", -1, 0},  {"08:30:00", -1, 0},
      {"0830", -1, 0},   {"", -1, 0},       {"123:00", -1, 0}, {"08:5a", -1, 0},
      {"-1:00", -1, 0},  {"08 :30", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_hhmm(c.text);
    if (c.hour < 0) {
      // ASSERT leaves the whole test, so error() is not read from a success, but the rows after a
      // failing one are not run either.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "'" + std::string(c.text) + "' is not a time like 08:30");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (util::TimeOfDay{c.hour, c.minute}));
    }
  }
}

TEST(ValidateSchedule, GivesTheFirstFailureInOrder) {
  // The row with n 25 and the time "x" has two faults and fixes their order: the range of n is
  // reported before a time is read. The rows with n 24 and with equal times sit on the edge of
  // what is valid.
  struct Case {
    std::string_view name;
    Schedule schedule;
    std::string_view error;  // empty: valid
  } cases[] = {
      {"n 0", EveryHours{0, "07:00", "20:00"}, "every N hours: N must be between 1 and 24"},
      {"n 25 before a bad time", EveryHours{25, "x", "20:00"},
       "every N hours: N must be between 1 and 24"},
      {"n 24", EveryHours{24, "07:00", "20:00"}, ""},
      {"bad from", EveryHours{2, "7h", "20:00"}, "'7h' is not a time like 08:30"},
      {"bad to", EveryHours{2, "07:00", "25:00"}, "'25:00' is not a time like 08:30"},
      {"from after to", EveryHours{2, "21:00", "20:00"},
       "the start time must be before the end time"},
      {"from equal to", EveryHours{2, "20:00", "20:00"}, ""},
      {"daily", Daily{"8:00"}, ""},
      {"daily bad", Daily{"08:00:00"}, "'08:00:00' is not a time like 08:30"},
      {"weekdays bad", Weekdays{"noon"}, "'noon' is not a time like 08:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_schedule(c.schedule);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ScheduleSlots, ListsTheRunTimesOfOneDate) {
  // The dates are a Wednesday and a Saturday; the Sunday row builds its own.
  util::LocalDate wednesday{year(2024), month(1), day(10)};
  util::LocalDate saturday{year(2024), month(1), day(13)};
  // Worked rows: 22:00 plus 3 hours is minute 1500, past the end at 1439, so 22:00 stands alone.
  // An n of 0 steps as 1, giving 22:00 and 23:00, the end itself included. 35,791,395 × 60 is
  // 2,147,483,700, just above the largest 32-bit int, 2,147,483,647.
  struct Case {
    std::string_view name;
    Schedule schedule;
    util::LocalDate date;
    std::string_view slots;
  } cases[] = {
      {"every 2 h to 20:00", EveryHours{2, "07:00", "20:00"}, wednesday,
       "07:00 09:00 11:00 13:00 15:00 17:00 19:00"},
      {"to 19:00 is inclusive", EveryHours{2, "07:00", "19:00"}, wednesday,
       "07:00 09:00 11:00 13:00 15:00 17:00 19:00"},
      {"to 21:00", EveryHours{2, "07:00", "21:00"}, wednesday,
       "07:00 09:00 11:00 13:00 15:00 17:00 19:00 21:00"},
      {"n 24 gives from alone", EveryHours{24, "07:00", "20:00"}, wednesday, "07:00"},
      {"never the next day", EveryHours{3, "22:00", "23:59"}, wednesday, "22:00"},
      {"from equal to", EveryHours{1, "9:15", "9:15"}, wednesday, "09:15"},
      {"unreadable time", EveryHours{1, "x", "10:00"}, wednesday, ""},
      {"n 0 still ends", EveryHours{0, "22:00", "23:00"}, wednesday, "22:00 23:00"},
      // n × 60 overflowed an int from here on and the walk never ended.
      {"n past 35.8 million ends", EveryHours{35'791'395, "00:00", "23:59"}, wednesday, "00:00"},
      {"the largest stored n ends", EveryHours{UINT32_MAX, "00:00", "23:59"}, wednesday, "00:00"},
      {"daily", Daily{"8:05"}, saturday, "08:05"},
      {"daily unreadable", Daily{"8"}, wednesday, ""},
      {"weekdays on a weekday", Weekdays{"08:00"}, wednesday, "08:00"},
      {"weekdays on Saturday", Weekdays{"08:00"}, saturday, ""},
      {"weekdays on Sunday", Weekdays{"08:00"}, util::LocalDate{year(2024), month(1), day(14)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slots_text(c.schedule, c.date), c.slots);
  }
}

TEST(ParseSchedule, ReadsTheShapeInAnyOrder) {
  // The keys are out of order and there is space around the object; neither may matter.
  auto r = parse_schedule(R"( { "to" : "20:00", "n": 2, "type": "every_hours", "from":"07:00" } )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Schedule(EveryHours{2, "07:00", "20:00"}));
  // Only the shape is read: range and times are validate_schedule's.
  r = parse_schedule(R"({"type":"every_hours","n":0,"from":"x","to":"y"})");
  // An n of 0 and the times "x" and "y" must pass here, or validate_schedule's own sentences for
  // them would never be reached.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*parse_schedule(R"({"at":"8:00","type":"weekdays"})"), Schedule(Weekdays{"8:00"}));
}

TEST(ParseSchedule, RefusesWithTheReadersOwnText) {
  // Rows worth knowing: "Daily" is refused because type names are matched by case, 2.0 because n
  // must be written as an integer, and 4294967296 because it is one more than a u32 holds. The row
  // with two "at" keys would pass as an ordinary daily schedule if repeats were not caught during
  // the parse.
  struct Case {
    std::string_view json;
    std::string_view error;  // the whole text, or a start of it ending in "..."
  } cases[] = {
      {R"({})", "missing field `type`"},
      {R"({"at":"08:00"})", "missing field `type`"},
      {R"({"type":"hourly","at":"08:00"})",
       "unknown variant `hourly`, expected one of `every_hours`, `daily`, `weekdays`"},
      {R"({"type":"Daily","at":"08:00"})",
       "unknown variant `Daily`, expected one of `every_hours`, `daily`, `weekdays`"},
      {R"({"type":1,"at":"08:00"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"daily"})", "missing field `at`"},
      {R"({"type":"daily","at":"08:00","n":2})", "unknown field `n`, expected `at`"},
      {R"({"type":"every_hours","n":2,"from":"07:00","to":"20:00","at":"08:00"})",
       "unknown field `at`, expected one of `n`, `from`, `to`"},
      {R"({"type":"every_hours","n":2,"from":"07:00"})", "missing field `to`"},
      {R"({"type":"every_hours","n":-1,"from":"07:00","to":"20:00"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"every_hours","n":2.0,"from":"07:00","to":"20:00"})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"every_hours","n":4294967296,"from":"07:00","to":"20:00"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"daily","at":800})", "invalid type: integer `800`, expected a string"},
      {R"({"type":"daily","at":"08:00","at":"09:00"})", "duplicate field `at`"},
      {R"({"type":"daily","at":"08:00"} x)", "[json.exception.parse_error..."},
      {R"(["daily"])", "invalid type: sequence, expected internally tagged enum Schedule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_schedule(c.json);
    ASSERT_FALSE(r);
    // The JSON library words its own syntax errors, so only their start is compared. Taking off 3
    // characters drops the dots that mark such a row.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(WriteSchedule, WritesCompactJsonTypeFirstAndReadsBack) {
  Schedule schedules[] = {EveryHours{2, "07:00", "20:00"}, Daily{"8:00"}, Weekdays{"08:00"}};
  std::string_view texts[] = {R"({"type":"every_hours","n":2,"from":"07:00","to":"20:00"})",
                              R"({"type":"daily","at":"8:00"})",
                              R"({"type":"weekdays","at":"08:00"})"};
  // The two arrays are paired by index and the bound is written out, so a new pair needs the 3
  // raised as well.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(write_schedule(schedules[i]), texts[i]);
    // Equality compares the stored texts, so "8:00" must come back without a leading zero; "08:00"
    // would count as a different schedule.
    EXPECT_EQ(*parse_schedule(texts[i]), schedules[i]);
  }
}

}  // namespace
}  // namespace tamsolix::jobs
