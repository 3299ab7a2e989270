#pragma once

// The scheduler loop: a pass at start, then one 30 seconds after each pass
// ends. A pass starts the enabled jobs that are due (none while the start-up
// error is set) and then expires every approval item pending for more than 7
// days, telling every channel about each. Runs never make the loop wait.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "jobs/scheduler_state.h"
#include "util/local_time.h"

namespace tamsolix::jobs {

// Starts every enabled built-in job that is due at `now` through run_now;
// refusals are dropped. Answers the ids it started.
std::vector<std::string> start_due_jobs(SchedulerState& state, util::Instant now);

// Marks every item pending for more than 7 days "expired" and answers their
// ids in the order the statement returned them; any database failure gives
// an empty list. Takes the database lock for the one statement.
std::vector<std::int64_t> expire_stale_approvals(store::DataState& data);

// One whole pass at `now`.
void scheduler_pass(SchedulerState& state, util::Instant now, std::stop_token stop = {});

// Runs passes until `stop` is requested (the program never asks; tests do).
void scheduler_loop(std::shared_ptr<SchedulerState> state, std::stop_token stop = {});

}  // namespace tamsolix::jobs
