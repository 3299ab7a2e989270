/*
 * Keeps the ids of running jobs behind a mutex, builds the scheduler's shared state from the job
 * definitions, and brings the jobs and runs tables in line with it at start-up.
 */
#include "jobs/scheduler_state.h"

#include "approvals/approvals_state.h"
#include "jobs/schedule.h"
#include "jobs/texts.h"

namespace tamsolix::jobs {

bool RunningSet::insert(const std::string& id) {
  std::lock_guard lock(mu_);
  // Check and insertion happen under one lock, so of two threads starting the same job just one
  // gets true.
  return ids_.insert(id).second;
}

void RunningSet::erase(const std::string& id) {
  std::lock_guard lock(mu_);
  ids_.erase(id);
}

bool RunningSet::contains(std::string_view id) const {
  std::lock_guard lock(mu_);
  return ids_.find(id) != ids_.end();
}

bool RunningSet::empty() const {
  std::lock_guard lock(mu_);
  return ids_.empty();
}

// data_ is declared before approvals_, so data_handle() is called before the move empties the
// parameter; swapping those members would dereference null.
SchedulerState::SchedulerState(std::shared_ptr<approvals::ApprovalsState> approvals,
                               const std::vector<JobDefinitionHandle>& definitions)
    : data_(approvals->data_handle()), approvals_(std::move(approvals)) {
  for (const auto& d : definitions) jobs_.insert_or_assign(d->manifest.id, d);
}

JobDefinitionHandle SchedulerState::find_job(std::string_view id) const {
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

bool any_job_running(const SchedulerState& state) { return !state.running()->empty(); }

void seed_jobs(SchedulerState& state) {
  auto db = state.data()->lock_db();
  for (const auto& [id, definition] : state.jobs()) {
    db->run("INSERT OR IGNORE INTO jobs(id, schedule_json, trust) VALUES (?1, ?2, ?3)", id,
            write_schedule(definition->manifest.default_schedule),
            definition->manifest.default_trust)
        .ok();
  }
  // kClosedDuringRun is spliced into the SQL as a literal, while kNowSql goes in as an expression
  // for the database to evaluate.
  db->run(std::string("UPDATE runs SET status = 'failed', finished_at = (") +
          std::string(store::kNowSql) + "), error = '" + std::string(kClosedDuringRun) +
          "' WHERE status = 'running'")
      .ok();
}

}  // namespace tamsolix::jobs
