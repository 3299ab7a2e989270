// A running connector endpoint for outside clients in tests: opens a data
// folder in a temporary place (on the real keychain under a service of its
// own) with the built-in jobs, starts the server in mode "ask" on a port the system chooses, prints
// the connector's status (mcp_status) as one JSON line, and runs until its
// standard input closes; then it stops the server like the program's exit.

#include <cstdio>
#include <iostream>
#include <string>

#include "approvals/approvals_state.h"
#include "jobs/setup.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "mcp/status.h"
#include "store/settings.h"
#include "support/test_support.h"

int main() {
  using namespace tamsolix;
  testing::TempDir dir;
  auto data = testing::open_test_data_with_keychain(dir.path());
  // The real approvals hub and job engine (its scheduler loop not started),
  // so that the read tools answer from the store.
  auto definitions = jobs::load_builtin_jobs();
  if (!definitions) {
    std::cerr << "mcp_endpoint: " << definitions.error() << "\n";
    return 1;
  }
  auto approvals =
      std::make_shared<approvals::ApprovalsState>(data, jobs::job_display_names(*definitions));
  auto scheduler = jobs::new_scheduler_state(approvals, *definitions);
  auto state = std::make_shared<mcp::McpState>(dir.path(), data, approvals, scheduler);
  (void)store::set_setting(*data, "mcp.port", "0");
  auto status = mcp::mcp_configure(state, "ask");
  if (!status) {
    std::cerr << "mcp_endpoint: " << status.error() << "\n";
    return 1;
  }
  std::cout << mcp::mcp_status_json(*status).dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  mcp::stop_mcp_server(*state);
  return 0;
}
