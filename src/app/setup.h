#pragma once

// The setup hook: runs once on the main thread before the event loop starts,
// in the primary instance only (a second start never gets here, so it never
// touches the data). It locks the data folder, builds the tray and shows the
// window, then opens the data, builds the shared state objects in a fixed
// order, registers them for the commands and starts the background tasks. Each step that builds an
// object of another area is added together with that area, at its place below.

#include <functional>
#include <memory>

#include "app/launch_options.h"
#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "util/result.h"

namespace tamsolix::app {

struct SetupHooks {
  // Builds the tray icon and its menu.
  std::function<Result<void>()> build_tray;
};

enum class SetupOutcome {
  kStarted,
  // Another process already runs on this data folder (its lock is held): this
  // start touched nothing and ends with 0, as a second start does.
  kAlreadyRunning,
};

// An error ends the start with "Tamsolix failed to start".
Result<SetupOutcome> setup_app(const std::shared_ptr<commands::AppHandle>& app,
                               commands::StateRegistry& states, const LaunchOptions& options,
                               const SetupHooks& hooks);

// The shell's exit event, on the main thread just before the process ends
// (after the tray's Quit): stops what must not be left half done.
void on_exit(commands::StateRegistry& states);

}  // namespace tamsolix::app
