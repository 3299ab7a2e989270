#pragma once

// One run of one built-in job: the run row, the last-run stamp of a real run,
// the job's work under its time limit, the outcome, the saved state and the
// closed row.
//
// A run is two tasks. The caller's (the run task of run_now, or the self-test)
// keeps the run row and waits; the job's work runs on a task of its own that
// owns the RunContext, so that an exception in the job becomes the failed
// outcome with a log line and never takes the caller down. When the time limit
// passes, the work is asked to stop (the context's stop token) and the run is
// closed "failed" at once; the work task ends on its own soon after and
// whatever it answers then is dropped. From then on every run-context
// operation refuses (record_item because the run row is no longer running).

#include <chrono>
#include <memory>

#include "jobs/builtin_jobs.h"
#include "jobs/job_store.h"

namespace tamsolix::jobs {

// Runs the job once and answers the stored record, or a sentence for the owner
// (start-up error, "unknown job '{}'" for a job without a row) or the
// database's error text. Blocks for the length of the run; takes the database
// lock only for single steps. The run's data is the DataState `approvals` holds.
// `held_while_working` is kept by the job's work task until the job's body has
// returned, also when that is long after the run was closed at its limit
// (run_now passes the job's running guard, so that the job cannot start again
// beside a body that is still running).
Result<RunRecord> run_job(std::shared_ptr<approvals::ApprovalsState> approvals,
                          JobDefinitionHandle definition, bool dry_run,
                          std::shared_ptr<void> held_while_working = nullptr);

// A run whose row is stored and whose work has not begun.
struct RunStart {
  JobRow row;
  std::int64_t run_id = 0;
};

// The first half of run_job, which callers that must answer whether the run
// was recorded do on their own thread: refuses on the start-up error or a
// job without a row, stores the run row and a real run's last-run stamp.
Result<RunStart> record_run_start(store::DataState& data, const JobDefinition& definition,
                                  bool dry_run);
// The second half: the work under its limit, the outcome and the closed row.
Result<RunRecord> run_started_job(std::shared_ptr<approvals::ApprovalsState> approvals,
                                  JobDefinitionHandle definition, RunStart start, bool dry_run,
                                  std::shared_ptr<void> held_while_working = nullptr);

// REQUIRES: the caller holds the database lock. Closes the run row.
Result<void> finish_run(store::Database& db, std::int64_t run_id, std::string_view status,
                        const std::optional<std::string>& summary,
                        const std::optional<std::string>& error);

// Tests shorten the time limit: a job's timeout_minutes count this long each
// (one minute unless changed). The texts keep naming minutes.
void set_minute_for_testing(std::chrono::milliseconds minute);
// Tests make the next run's work fail to start, as when no thread can be had.
void fail_next_work_start_for_testing();

}  // namespace tamsolix::jobs
