// A running connector endpoint for outside clients in tests: opens a data
// folder in a temporary place (on the real keychain under a service of its
// own) with the built-in jobs, starts the server in mode "ask" on a port the
// system chooses, prints the connector's status (mcp_status) as one JSON
// line, and runs until its standard input closes; then it stops the server
// like the program's exit.
//
// Each line on standard input is one thing the owner does in the window, and
// is answered with one JSON line:
//   asks               the waiting asks (mcp_asks)
//   answer ID yes|no   Allow or Don't allow on an ask (mcp_answer)
//   mode MODE          the connector's mode (mcp_configure): the status
//   new-key            "New key" (mcp_new_key): the status
//   item               a new pending reply to ann@example.com: its id
//   item-body ID       the stored text of an item, or null
//   item-status ID     the status of an item, or null

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "approvals/approvals_state.h"
#include "jobs/setup.h"
#include "mcp/asks.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "mcp/status.h"
#include "store/settings.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace {

using namespace tamsolix;

Json command(const std::shared_ptr<mcp::McpState>& state, store::DataState& data,
             const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "asks") return mcp::mcp_asks_json(*state);
  if (verb == "answer") {
    std::uint64_t id = 0;
    std::string allow;
    in >> id >> allow;
    return mcp::mcp_answer(*state, id, allow == "yes");
  }
  if (verb == "mode") {
    std::string mode;
    in >> mode;
    auto status = mcp::mcp_configure(state, mode);
    return status ? mcp::mcp_status_json(*status) : Json(status.error());
  }
  if (verb == "new-key") return mcp::mcp_status_json(mcp::mcp_new_key(*state));
  if (verb == "item") return testing::insert_item(data);
  if (verb == "item-body" || verb == "item-status") {
    std::int64_t id = 0;
    in >> id;
    return or_null(testing::item_column(data, id, verb == "item-body" ? "body" : "status"));
  }
  return Json("unknown command: " + line);
}

}  // namespace

int main() {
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
    if (line.empty()) continue;
    std::cout << command(state, *data, line).dump() << std::endl;
  }
  mcp::stop_mcp_server(*state);
  return 0;
}
