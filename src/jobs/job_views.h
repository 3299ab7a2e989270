#pragma once

// The job list the window and the assistant connector show: one entry per
// built-in job with its row, its next run time and its newest run.

#include <optional>
#include <string>
#include <vector>

#include "jobs/job_store.h"
#include "jobs/scheduler_state.h"

namespace tamsolix::jobs {

struct JobView {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> connectors;
  bool uses_ai = false;
  bool enabled = false;
  Json schedule;  // the stored JSON as it stands; null when it is not JSON
  std::string trust;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;  // local RFC 3339
  bool running = false;
  std::optional<RunRecord> last_run;  // real or dry
};

// Every built-in job that has a row, sorted by display name (byte order,
// stable). Takes the database lock and the running set's mutex one after the
// other, never both.
Result<std::vector<JobView>> job_views(SchedulerState& state);

// {"id", "name", "description", "connectors", "usesAi", "enabled", "schedule",
//  "trust", "lastRunAt", "nextRunAt", "running", "lastRun"}
Json write_job_view(const JobView& view);

}  // namespace tamsolix::jobs
