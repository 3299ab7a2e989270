#pragma once

// The self-test's shared state. The setup hook builds and registers it in
// self-test mode only; `core_info` sets `ui_called` when the page calls it,
// which the self-test reads as proof that the window reached the core. The
// report grows during the checks under `mu` and is written once at the end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/smoke_report.h"

namespace tamsolix::app {

struct SmokeState {
  SmokeState(std::filesystem::path dir, std::string version)
      : dir(std::move(dir)), version(std::move(version)) {
    report.version = this->version;
  }

  const std::filesystem::path dir;
  const std::string version;
  std::atomic<bool> ui_called{false};  // set once, never cleared

  std::mutex mu;
  SmokeReport report;  // GUARDED_BY(mu)
  // The dry run's mail connection while it exists; whoever takes it out of
  // here (the dry run when done, or the deadline) removes it, row and
  // keychain entry.
  std::optional<std::int64_t> mail_connection;  // GUARDED_BY(mu)

  std::filesystem::path data_dir() const { return dir / "data"; }
};

}  // namespace tamsolix::app
