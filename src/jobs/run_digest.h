#pragma once

// A run's digest on every notification channel, in their order. A dry run
// sends nothing. Blocks on the run's task while the channels work.

#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"

namespace tamsolix::jobs {

// The names of the channels that delivered it. Never fails: a failing
// channel leaves a "warn" log line under its name and the others still get it.
std::vector<std::string> send_run_digest(RunContext& ctx, std::string_view title,
                                         std::string_view text, std::string_view summary);

}  // namespace tamsolix::jobs
