#pragma once

// Runs one page scenario of ui/tests/e2e in Debian's chromium against a host:
//   node ui/tests/e2e/<name>.mjs <host-url> <details-json>
// Its output goes to this process's output. While it runs, `tick` (when
// given) is called about every 100 ms on the calling thread. A scenario still
// running at `limit` is killed with its browser.

#include <chrono>
#include <functional>
#include <string>

#include "util/json.h"

namespace tamsolix::ui_e2e {

struct ScenarioResult {
  int exit_code = -1;  // -1: it did not end by itself (killed at the limit, or not started)
  std::chrono::milliseconds took{0};
};

ScenarioResult run_page_scenario(const std::string& name, const std::string& url, const Json& details,
                                 std::chrono::seconds limit, const std::function<void()>& tick = {});

}  // namespace tamsolix::ui_e2e
