#pragma once

// The self-test's shared state. The setup hook builds and registers it in
// self-test mode only; `core_info` sets `ui_called` when the page calls it,
// which the self-test reads as proof that the window reached the core.
// (The self-test adds its report here.)

#include <atomic>
#include <filesystem>
#include <string>

namespace tamsolix::app {

struct SmokeState {
  SmokeState(std::filesystem::path dir, std::string version)
      : dir(std::move(dir)), version(std::move(version)) {}

  const std::filesystem::path dir;
  const std::string version;
  std::atomic<bool> ui_called{false};  // set once, never cleared

  std::filesystem::path data_dir() const { return dir / "data"; }
};

}  // namespace tamsolix::app
