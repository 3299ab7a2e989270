#include "jobs/scheduler_loop.h"

#include <chrono>
#include <exception>

#include "approvals/announce.h"
#include "jobs/due.h"
#include "jobs/job_store.h"
#include "jobs/run_now.h"
#include "util/runtime.h"

namespace tamsolix::jobs {
namespace {

constexpr auto kPassInterval = std::chrono::seconds(30);
constexpr std::int64_t kExpireAfterDays = 7;

}  // namespace

std::vector<std::string> start_due_jobs(SchedulerState& state, util::Instant now) {
  std::vector<std::string> started;
  if (state.data()->startup_error()) return started;
  std::vector<JobRow> rows;
  {
    auto db = state.data()->lock_db();
    auto loaded = load_job_rows(*db);
    if (!loaded) return started;
    rows = std::move(*loaded);
  }
  for (const auto& row : rows) {
    if (!row.enabled || !is_due(now, row) || !state.find_job(row.id)) continue;
    // A job still running from an earlier start is tried again next pass.
    if (run_now(state, row.id, false)) started.push_back(row.id);
  }
  return started;
}

std::vector<std::int64_t> expire_stale_approvals(store::DataState& data) {
  std::vector<std::int64_t> ids;
  auto db = data.lock_db();
  auto st = db->prepare(
      "UPDATE approvals SET status = 'expired', decided_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')\n"
      "WHERE status = 'pending' AND julianday('now') - julianday(created_at) > ?1 RETURNING id");
  if (!st) return {};
  st->bind(1, kExpireAfterDays);
  while (true) {
    auto row = st->step();
    if (!row) return {};
    if (!*row) break;
    ids.push_back(st->int64(0));
  }
  return ids;
}

void scheduler_pass(SchedulerState& state, util::Instant now, std::stop_token stop) {
  start_due_jobs(state, now);
  // One after the other: a slow channel delays the next pass, never a run.
  for (std::int64_t id : expire_stale_approvals(*state.data())) {
    approvals::announce_decision(*state.approvals(), id, stop);
  }
}

void scheduler_loop(std::shared_ptr<SchedulerState> state, std::stop_token stop) {
  while (!stop.stop_requested()) {
    // The loop outlives every failure of a pass; the next pass tries again.
    try {
      scheduler_pass(*state, std::chrono::system_clock::now(), stop);
    } catch (...) {
      // Anything at all, not only std::exception: a channel's code may throw
      // something else, and scheduling must not end until the next start.
    }
    util::sleep_for(kPassInterval, stop);
  }
}

}  // namespace tamsolix::jobs
