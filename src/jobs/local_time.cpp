/*
 * Converts between instants and local wall-clock time through the C library, and parses timestamps
 * that carry their own offset. The C library only maps an instant to local time, so the reverse is
 * found by guessing offsets and checking each guess with a conversion back. local_date_time builds
 * on that search and settles the wall times that a clock change skips or repeats. parse_timestamp
 * never consults the local zone.
 */
#include "jobs/local_time.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tamsolix::jobs {
namespace {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// localtime_r need not read TZ itself; tzset does, once per process.
void ensure_tzset() {
  static std::once_flag once;
  std::call_once(once, [] { ::tzset(); });
}

struct tm local_tm(std::time_t t) {
  ensure_tzset();
  struct tm out {};
  ::localtime_r(&t, &out);
  return out;
}

long offset_at(std::time_t t) { return local_tm(t).tm_gmtoff; }

// Every instant whose local wall clock reads `wall` (seconds since the epoch
// as if the wall clock were UTC), earliest first: none in a gap, two where the
// clock was turned back. A transition changes the offset within a few hours,
// so the offsets a day either side and at the value itself cover every case.
std::vector<std::time_t> instants_showing(std::time_t wall) {
  std::vector<std::time_t> found;
  // Take a zone going from +1 to +2 at 01:00 UTC. Wall time 02:30 gives 01:30 UTC with +1, but +2
  // holds there, and 00:30 UTC with +2, but +1 holds there, so neither is kept. When the clock
  // goes back at 01:00 UTC, 02:30 gives 00:30 and 01:30 UTC, and both pass.
  for (std::time_t probe : {wall - 86400, wall, wall + 86400}) {
    long offset = offset_at(probe);
    std::time_t t = wall - offset;
    // The duplicate check is needed because on an ordinary day all three probes lead to the same
    // instant.
    if (offset_at(t) == offset && std::find(found.begin(), found.end(), t) == found.end()) {
      found.push_back(t);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Accepts exactly n ASCII digits, with no sign or blank, and writes out only on success. The
// bounds check is done here, so callers may pass a position past the end.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

LocalDate local_date_of(Instant t) {
  struct tm lt = local_tm(std::chrono::system_clock::to_time_t(t));
  return LocalDate{std::chrono::year(lt.tm_year + 1900),
                   std::chrono::month(static_cast<unsigned>(lt.tm_mon + 1)),
                   std::chrono::day(static_cast<unsigned>(lt.tm_mday))};
}

Instant local_date_time(LocalDate date, TimeOfDay time) {
  sys_seconds wall = sys_days(date) + std::chrono::hours(time.hour) + minutes(time.minute);
  // A skipped time moves forward in half-hour steps, up to two hours, until one exists: with a gap
  // from 02:00 to 03:00, 02:30 becomes 03:00. A repeated time takes the earlier instant.
  for (int k = 0; k <= 4; ++k) {
    sys_seconds shifted = wall + minutes(30 * k);
    auto found = instants_showing(shifted.time_since_epoch().count());
    if (!found.empty()) return std::chrono::system_clock::from_time_t(found.front());
  }
  // If no step finds an instant, the wall time is taken as UTC.
  return Instant(wall);
}

std::optional<Instant> parse_timestamp(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The order of the tests matters: each size check stands before the index it protects.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  LocalDate date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                 std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days the calendar lacks, such as 30 February.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  // The fixed part, from year to seconds, is 19 characters long.
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit counts 100,000,000 ns, so ".25" gives 250,000,000. After nine digits the
    // scale is 0, and further digits are accepted but add nothing.
    long long scale = 100000000;
    long long nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    fraction = std::chrono::nanoseconds(nanos);
  }
  if (pos >= s.size()) return std::nullopt;
  long offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (s[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;

  // A leap second (:60) reads as the first second of the next minute.
  sys_seconds wall = sys_days(date) + std::chrono::hours(hour) + minutes(minute) + seconds(second);
  // The offset says how far the wall clock is ahead of UTC, so it is subtracted: 12:00+02:00 is
  // 10:00 UTC, and 12:00-05:30 is 17:30 UTC.
  auto utc = wall - minutes(offset_minutes);
  return Instant(std::chrono::duration_cast<Instant::duration>(utc.time_since_epoch() + fraction));
}

std::string format_local_timestamp(Instant t) {
  struct tm lt = local_tm(std::chrono::system_clock::to_time_t(t));
  long off = lt.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is already kept, so the division works on a positive number: -12600 seconds prints as
  // -03:30.
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, sign, off / 3600,
                (off % 3600) / 60);
  return buf;
}

}  // namespace tamsolix::jobs
