#include "util/local_time.h"

#include "util/timestamp.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tamsolix::util {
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
  for (std::time_t probe : {wall - 86400, wall, wall + 86400}) {
    long offset = offset_at(probe);
    std::time_t t = wall - offset;
    if (offset_at(t) == offset && std::find(found.begin(), found.end(), t) == found.end()) {
      found.push_back(t);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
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
  for (int k = 0; k <= 4; ++k) {
    sys_seconds shifted = wall + minutes(30 * k);
    auto found = instants_showing(shifted.time_since_epoch().count());
    if (!found.empty()) return std::chrono::system_clock::from_time_t(found.front());
  }
  return Instant(wall);
}

std::optional<Instant> parse_timestamp(std::string_view s) { return util::parse_rfc3339(s); }

std::string format_local_timestamp(Instant t) {
  struct tm lt = local_tm(std::chrono::system_clock::to_time_t(t));
  long off = lt.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, sign, off / 3600,
                (off % 3600) / 60);
  return buf;
}

}  // namespace tamsolix::util
