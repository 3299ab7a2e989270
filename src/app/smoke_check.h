#pragma once

// The self-test (started with --smoke-test FOLDER): checks the data file, the
// keychain, the built-in jobs and the tray, optionally runs the inbox triage
// once as a dry run against the mail server and AI endpoint named in
// FOLDER/config.json, waits for the window to call the core, writes
// FOLDER/report.json and ends the process: 0 when every check passed, 1 when
// one failed, 2 when the report could not be written.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/smoke_state.h"
#include "commands/app_handle.h"
#include "jobs/builtin_jobs.h"

namespace tamsolix::approvals {
class ApprovalsState;
}
namespace tamsolix::store {
class DataState;
}

namespace tamsolix::app {

struct SmokeTiming {
  std::chrono::milliseconds deadline{std::chrono::seconds(150)};
  std::chrono::milliseconds window_wait{std::chrono::seconds(60)};
  std::chrono::milliseconds poll{200};
};

// Appends a failure under the report's mutex.
void add_smoke_failure(SmokeState& smoke, std::string text);

// The definition of the inbox triage, or "inbox triage is missing".
Result<jobs::JobDefinitionHandle> find_inbox_triage(
    const std::vector<jobs::JobDefinitionHandle>& definitions);

// The checks in their order; they record into the report and never fail as a whole.
void smoke_checks(const std::shared_ptr<SmokeState>& smoke,
                  const std::shared_ptr<approvals::ApprovalsState>& approvals,
                  const SmokeTiming& timing);

// Runs the checks under the deadline, writes report.json, and answers the
// exit code. Blocks until the report is written.
int smoke_test_outcome(const std::shared_ptr<SmokeState>& smoke,
                       const std::shared_ptr<approvals::ApprovalsState>& approvals, bool tray_built,
                       const SmokeTiming& timing = {});

// The self-test task: smoke_test_outcome on a task of its own, then the
// application's exit with that code.
void run_smoke_test(std::shared_ptr<commands::AppHandle> app, std::shared_ptr<SmokeState> smoke,
                    std::shared_ptr<approvals::ApprovalsState> approvals, bool tray_built);

}  // namespace tamsolix::app
