#include "jobs/run_now.h"

#include "jobs/run_job.h"
#include "jobs/texts.h"
#include "store/log.h"
#include "util/runtime.h"

namespace tamsolix::jobs {
namespace {

void log_run_error(store::DataState& data, const std::string& text) {
  auto db = data.lock_db();
  store::write_log(*db, "error", "scheduler", text).ok();
}

// The body of the spawned task. The guard is shared with the job's work: the
// id leaves the running set when both have ended, so a run closed at its time
// limit keeps its job from starting again until its body has really returned.
// Released also when the run throws.
void run_task(std::shared_ptr<RunningGuard> guard, std::shared_ptr<store::DataState> data,
              std::shared_ptr<approvals::ApprovalsState> approvals, JobDefinitionHandle definition,
              RunStart start, bool dry_run) {
  auto record = run_started_job(std::move(approvals), std::move(definition), std::move(start),
                                dry_run, guard);
  if (!record) log_run_error(*data, record.error());
  guard.reset();  // this task's share goes before the handles
}

}  // namespace

Result<void> run_now(SchedulerState& state, std::string_view job_id, bool dry_run) {
  auto definition = state.find_job(job_id);
  if (!definition) return fail(unknown_job(job_id));
  if (auto error = state.data()->startup_error()) return fail(std::move(*error));
  const std::string& id = definition->manifest.id;
  if (!state.running()->insert(id)) return fail(std::string(kAlreadyRunning));
  auto guard = std::make_shared<RunningGuard>(id, state.running());
  // The run row is stored before the answer: a run that cannot even be
  // recorded (a file gone read-only or damaged) is refused here instead of
  // being reported as started while it leaves no trace.
  auto start = record_run_start(*state.data(), *definition, dry_run);
  if (!start) {
    log_run_error(*state.data(), start.error());
    return fail(std::move(start).error());
  }
  util::spawn("run " + id,
              [guard = std::move(guard), data = state.data(), approvals = state.approvals(),
               definition, start = std::move(*start), dry_run]() mutable {
                run_task(std::move(guard), std::move(data), std::move(approvals),
                         std::move(definition), std::move(start), dry_run);
              });
  return ok();
}

}  // namespace tamsolix::jobs
