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
// "This job is already running.". Otherwise spawns the run task and answers
// before the run begins. Any thread; takes only the running set's mutex.
Result<void> run_now(SchedulerState& state, std::string_view job_id, bool dry_run);

}  // namespace tamsolix::jobs
