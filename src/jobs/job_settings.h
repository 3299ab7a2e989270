#pragma once

// What the owner changes about a job: on or off, its timetable, its trust
// level and its options. A change takes effect at the scheduler's next pass;
// the trust is read again at each proposal, so it also governs the rest of a
// run under way. A refused change changes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/schedule.h"
#include "jobs/scheduler_state.h"

namespace tamsolix::jobs {

// "unknown job '{}'" unless the id is a built-in job.
Result<void> require_job(const SchedulerState& state, std::string_view job_id);

// Switching on stamps enabled_at, only for a job that was off.
Result<void> set_job_enabled(SchedulerState& state, std::string_view job_id, bool enabled);
Result<void> set_job_schedule(SchedulerState& state, std::string_view job_id,
                              const Schedule& schedule);
// "auto" needs the job's display name typed exactly (blanks around it allowed).
Result<void> set_job_trust(SchedulerState& state, std::string_view job_id, std::string_view trust,
                           const std::optional<std::string>& confirm_name);

struct JobOption {
  std::string name;
  std::string label;
  bool on = false;
};

// The options a job offers with their settings; none for a job without any.
std::vector<JobOption> job_options(store::DataState& data, std::string_view job_id);
// Stores "1" or "0" in the setting job.<id>.<option>.
Result<void> set_job_option(store::DataState& data, std::string_view job_id,
                            std::string_view option, bool on);

}  // namespace tamsolix::jobs
