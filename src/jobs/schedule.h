#pragma once

// A job's timetable: every N hours between two times of day, daily, or on
// weekdays, always in local time. Written as compact JSON in the jobs table
// and in commands ({"type":"daily","at":"08:00"}), and as an inline TOML
// table in a built-in job.toml (converted to the same JSON shape and read by
// the same rules). Time texts are kept exactly as given and read each time
// they are needed.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/local_time.h"
#include "util/result.h"

namespace tamsolix::jobs {

struct EveryHours {
  std::uint32_t n = 0;
  std::string from;
  std::string to;
  friend bool operator==(const EveryHours&, const EveryHours&) = default;
};

struct Daily {
  std::string at;
  friend bool operator==(const Daily&, const Daily&) = default;
};

struct Weekdays {
  std::string at;
  friend bool operator==(const Weekdays&, const Weekdays&) = default;
};

using Schedule = std::variant<EveryHours, Daily, Weekdays>;

// "8:30", " 08:30 " -> 08:30; anything else fails with
// "'{}' is not a time like 08:30" naming the text as given.
Result<util::TimeOfDay> parse_hhmm(std::string_view text);

// The range of n and the time texts; the first failure's sentence.
Result<void> validate_schedule(const Schedule& schedule);

// Reads the shape of a schedule from a JSON value (a command argument or a
// converted TOML table): keys in any order; a missing or unknown `type`, an
// unknown or missing field, or a value of the wrong kind fails with the JSON
// reader's text ("missing field `type`", "unknown variant `hourly`, ...").
Result<Schedule> read_schedule(const Json& value);

// The same from JSON text; a key given twice and anything after the object
// are refused too.
Result<Schedule> parse_schedule(std::string_view json_text);

// Compact JSON, `type` first, then n, from, to or at.
std::string write_schedule(const Schedule& schedule);
Json schedule_to_json(const Schedule& schedule);

// The run times of one local date, ascending; none when a time text is unreadable.
std::vector<util::TimeOfDay> schedule_slots(const Schedule& schedule, util::LocalDate date);

}  // namespace tamsolix::jobs
