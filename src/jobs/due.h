#pragma once

// When a job runs: the due test that every scheduler pass applies, and the
// next run time that the job list shows. Pure functions of the current time
// and the job row; schedules are read in local time.

#include <optional>

#include "jobs/job_store.h"
#include "util/local_time.h"

namespace tamsolix::jobs {

// The newest slot at or before `now` (looked for on today and the eight days
// before) is later than both the last run and the moment the job was switched
// on. A missed slot therefore runs once, and a job switched on after a slot
// waits for the next one. An unreadable schedule is never due.
bool is_due(util::Instant now, const JobRow& row);

// The first slot strictly after `now` on today or the eight days after; none
// for a job that is off or whose schedule cannot be read.
std::optional<util::Instant> next_run_time(util::Instant now, const JobRow& row);

}  // namespace tamsolix::jobs
