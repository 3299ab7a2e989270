#include "app/test_trace.h"

namespace tamsolix::app {
namespace {

// Set once before any other thread exists and never changed or destroyed:
// tasks may still trace while the process ends.
const ShellTestHooks* installed = nullptr;

}  // namespace

void install_shell_test_hooks(ShellTestHooks hooks) {
  installed = new ShellTestHooks(std::move(hooks));
}

bool trace_enabled() { return installed && installed->trace; }

void trace(std::string_view kind, std::string_view detail) {
  if (trace_enabled()) installed->trace(kind, detail);
}

std::string test_page_script() {
  if (!installed || !installed->page_script) return {};
  return installed->page_script();
}

}  // namespace tamsolix::app
