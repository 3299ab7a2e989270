/*
 * Turns the job definitions into a display-name map and a seeded shared state, then runs the
 * scheduler loop on that state.
 */
#include "jobs/setup.h"

#include "jobs/scheduler_loop.h"
#include "util/runtime.h"

namespace tamsolix::jobs {

std::map<std::string, std::string, std::less<>> job_display_names(
    const std::vector<JobDefinitionHandle>& definitions) {
  std::map<std::string, std::string, std::less<>> names;
  for (const auto& d : definitions) names.insert_or_assign(d->manifest.id, d->name);
  return names;
}

std::shared_ptr<SchedulerState> new_scheduler_state(
    std::shared_ptr<approvals::ApprovalsState> approvals,
    const std::vector<JobDefinitionHandle>& definitions) {
  auto state = std::make_shared<SchedulerState>(std::move(approvals), definitions);
  // Must come before the loop starts: seeding marks every run still "running" as failed, a live
  // one included.
  seed_jobs(*state);
  return state;
}

std::stop_source start_scheduler(std::shared_ptr<SchedulerState> state) {
  // The lambda holds its own reference to the state.
  return util::spawn_stoppable("scheduler", [state = std::move(state)](std::stop_token stop) {
    scheduler_loop(state, stop);
  });
}

}  // namespace tamsolix::jobs
