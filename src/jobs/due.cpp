/*
 * Answers both questions by walking calendar days from today and turning each day's slots into
 * instants: backwards for the newest slot passed, forwards for the next one. is_due then holds
 * that slot against the row's two stamps.
 */
#include "jobs/due.h"

#include "jobs/schedule.h"

namespace tamsolix::jobs {
namespace {

// The days looked at either side of today, today included.
constexpr int kDaysSearched = 9;

util::LocalDate add_days(util::LocalDate date, int days) {
  return util::LocalDate(std::chrono::sys_days(date) + std::chrono::days(days));
}

std::optional<util::Instant> newest_passed_slot(const Schedule& schedule, util::Instant now) {
  util::LocalDate today = util::local_date_of(now);
  for (int d = 0; d < kDaysSearched; ++d) {
    util::LocalDate date = add_days(today, -d);
    auto slots = schedule_slots(schedule, date);
    // Relies on schedule_slots giving a day's slots in ascending order: read from the back, the
    // first one not after now is the newest.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      util::Instant at = util::local_date_time(date, *it);
      if (at <= now) return at;
    }
  }
  return std::nullopt;
}

// A missing or unreadable stamp never holds a slot back. A stamp equal to the slot does, because
// the comparison is strict.
bool after(util::Instant slot, const std::optional<std::string>& stamp) {
  if (!stamp) return true;
  auto t = util::parse_timestamp(*stamp);
  return !t || slot > *t;
}

}  // namespace

// Does not read row.enabled, so a row that is off can be due here.
bool is_due(util::Instant now, const JobRow& row) {
  auto schedule = parse_schedule(row.schedule_json);
  if (!schedule) return false;
  auto slot = newest_passed_slot(*schedule, now);
  if (!slot) return false;
  return after(*slot, row.last_run_at) && after(*slot, row.enabled_at);
}

std::optional<util::Instant> next_run_time(util::Instant now, const JobRow& row) {
  if (!row.enabled) return std::nullopt;
  auto schedule = parse_schedule(row.schedule_json);
  if (!schedule) return std::nullopt;
  util::LocalDate today = util::local_date_of(now);
  for (int d = 0; d < kDaysSearched; ++d) {
    util::LocalDate date = add_days(today, d);
    for (const auto& slot : schedule_slots(*schedule, date)) {
      util::Instant at = util::local_date_time(date, slot);
      if (at > now) return at;
    }
  }
  return std::nullopt;
}

}  // namespace tamsolix::jobs
