#pragma once

// What the command line selects, read once at start.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsolix::app {

struct LaunchOptions {
  // Set in self-test mode: the folder after the first "--smoke-test".
  std::optional<std::filesystem::path> smoke_dir;
  // "--minimized" anywhere (normal mode only: the window is not shown at start).
  bool minimized = false;

  bool self_test() const { return smoke_dir.has_value(); }
};

// `args` is the full list, program path included. The argument right after
// the first "--smoke-test" is the folder whatever it looks like; a trailing
// "--smoke-test" leaves normal mode.
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

}  // namespace tamsolix::app
