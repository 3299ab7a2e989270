#pragma once

// The job engine's steps of start-up, for the setup hook. In its order:
//
//   auto definitions = jobs::load_builtin_jobs();        // step 5; stops start-up on failure
//   ... ApprovalsState(data, jobs::job_display_names(*definitions)) ...   // step 7
//   auto scheduler = jobs::new_scheduler_state(approvals, *definitions);  // step 10
//   jobs::start_scheduler(scheduler);                     // step 11
//   ... register `scheduler` with the shell (after the DataState) ...
//
// The self-test uses load_builtin_jobs and run_job directly.

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/builtin_jobs.h"
#include "jobs/scheduler_state.h"

namespace tamsolix::jobs {

// The registry of built-in jobs (builtin_jobs); its failure text, "built-in
// job definition: ...", is a defect of the build and stops start-up.
inline Result<std::vector<JobDefinitionHandle>> load_builtin_jobs() { return builtin_jobs(); }

// Job id to display name, for the approvals hub; a later id replaces an earlier.
std::map<std::string, std::string, std::less<>> job_display_names(
    const std::vector<JobDefinitionHandle>& definitions);

// Builds the SchedulerState and seeds it: a row for every built-in job that
// has none, and runs left "running" by an earlier process marked failed.
std::shared_ptr<SchedulerState> new_scheduler_state(
    std::shared_ptr<approvals::ApprovalsState> approvals,
    const std::vector<JobDefinitionHandle>& definitions);

// Starts the scheduler loop as a detached task. The program never stops it;
// the returned source lets a test do so.
std::stop_source start_scheduler(std::shared_ptr<SchedulerState> state);

}  // namespace tamsolix::jobs
