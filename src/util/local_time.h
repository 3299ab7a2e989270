#pragma once

// Local calendar dates and wall-clock times under the computer's time zone
// (libc's localtime_r under TZ), and the RFC 3339 timestamps the store keeps.
// Points in time are system_clock instants; comparing two of them ignores the
// offsets they were written with. All functions are pure apart from reading
// the time zone, and may be called from any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::util {

using Instant = std::chrono::system_clock::time_point;
using LocalDate = std::chrono::year_month_day;

// A time of day with seconds zero, 00:00 to 23:59.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
  int minutes() const { return hour * 60 + minute; }
};

// The local calendar date of an instant.
LocalDate local_date_of(Instant t);

// The instant at which the local clock shows `date` at `time`. A time that
// occurs twice (clock turned back) gives the earlier occurrence; a time in a
// gap (clock turned forward) moves on in half-hour steps, at most four, to
// the first that exists; failing that, the wall-clock value read as UTC.
Instant local_date_time(LocalDate date, TimeOfDay time);

// An RFC 3339 date-time ("2024-05-01T08:00:00.123Z", "2024-05-01 08:00:00+02:00"),
// or none when the text does not match exactly.
std::optional<Instant> parse_timestamp(std::string_view text);

// The instant as local RFC 3339 text to the second with the local offset,
// for example "2024-05-01T08:00:00+02:00".
std::string format_local_timestamp(Instant t);

}  // namespace tamsolix::util
