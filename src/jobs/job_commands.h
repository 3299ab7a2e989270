#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::jobs {

// The job commands (jobs_list, job_run_now, job_runs, job_run_digest,
// job_set_enabled, job_set_schedule, job_set_trust, job_options,
// job_set_option) and delete_everything. All answer at once.
void register_job_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::jobs
