#pragma once

// Starting runs: run_now checks and spawns one run in the background and
// guarantees that a job never has two runs at once (a dry run and a real run
// of one job exclude each other too). A run closed at its time limit still
// counts as running until the job's body has returned. The job commands, the assistant
// connector and the scheduler loop all start runs through it.

#include <string_view>

#include "jobs/scheduler_state.h"

namespace tamsolix::jobs {

// Refuses, in this order: "unknown job '{}'", the start-up error's text,
// "This job is already running.", then the database's error when the run's
// row cannot be stored (the refusal is also logged, as a failed run is).
// Otherwise spawns the run task and answers before the job's work begins.
// Any thread; takes the running set's mutex, then the database lock for the
// run row.
Result<void> run_now(SchedulerState& state, std::string_view job_id, bool dry_run);

}  // namespace tamsolix::jobs
