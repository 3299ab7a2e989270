#include "jobs/due.h"

#include "jobs/schedule.h"

namespace tamsolix::jobs {
namespace {

// The days looked at either side of today, today included.
constexpr int kDaysSearched = 9;

LocalDate add_days(LocalDate date, int days) {
  return LocalDate(std::chrono::sys_days(date) + std::chrono::days(days));
}

std::optional<Instant> newest_passed_slot(const Schedule& schedule, Instant now) {
  LocalDate today = local_date_of(now);
  for (int d = 0; d < kDaysSearched; ++d) {
    LocalDate date = add_days(today, -d);
    auto slots = schedule_slots(schedule, date);
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      Instant at = local_date_time(date, *it);
      if (at <= now) return at;
    }
  }
  return std::nullopt;
}

bool after(Instant slot, const std::optional<std::string>& stamp) {
  if (!stamp) return true;
  auto t = parse_timestamp(*stamp);
  return !t || slot > *t;
}

}  // namespace

bool is_due(Instant now, const JobRow& row) {
  auto schedule = parse_schedule(row.schedule_json);
  if (!schedule) return false;
  auto slot = newest_passed_slot(*schedule, now);
  if (!slot) return false;
  return after(*slot, row.last_run_at) && after(*slot, row.enabled_at);
}

std::optional<Instant> next_run_time(Instant now, const JobRow& row) {
  if (!row.enabled) return std::nullopt;
  auto schedule = parse_schedule(row.schedule_json);
  if (!schedule) return std::nullopt;
  LocalDate today = local_date_of(now);
  for (int d = 0; d < kDaysSearched; ++d) {
    LocalDate date = add_days(today, d);
    for (const auto& slot : schedule_slots(*schedule, date)) {
      Instant at = local_date_time(date, slot);
      if (at > now) return at;
    }
  }
  return std::nullopt;
}

}  // namespace tamsolix::jobs
