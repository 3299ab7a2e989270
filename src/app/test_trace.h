#pragma once

// Seams through which a test build of the program watches the shell and
// drives its page. The program itself installs nothing here: every seam is
// then a no-op, and nothing outside the program (no environment variable, no
// file) can switch one on. Only a test build calls `install_shell_test_hooks`,
// once, before `run` (tests/support/shell_test_hooks.h).

#include <functional>
#include <string>
#include <string_view>

namespace tamsolix::app {

struct ShellTestHooks {
  // Told each thing a window test needs to observe: a page loaded, a command
  // call and its answer, a refused call or navigation, the window shown or
  // closed, an event sent. Called from any thread.
  std::function<void(std::string_view kind, std::string_view detail)> trace;
  // A script that the window runs after each load of one of its own pages;
  // empty: none.
  std::function<std::string()> page_script;
};

// Before `run`, on the main thread, at most once.
void install_shell_test_hooks(ShellTestHooks hooks);

bool trace_enabled();
void trace(std::string_view kind, std::string_view detail = {});
// The test build's page script, or the empty text.
std::string test_page_script();

}  // namespace tamsolix::app
