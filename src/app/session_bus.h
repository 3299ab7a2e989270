#pragma once

// Whether the desktop's session bus answers. GApplication registers on the
// bus inside g_application_run, before any start-up code of ours runs, and
// waits for the bus without a limit: a bus that takes the connection and then
// never answers would hold the start for good, before the data folder's lock
// could act.

#include <chrono>

namespace tamsolix::app {

enum class SessionBus {
  kAnswers,  // connected and greeted within the deadline
  kAbsent,   // no address, or nothing listens there: GLib finds that at once
  kSilent,   // connected, but no answer within the deadline
};

// Connects to the session bus (a private connection, closed again) and waits
// at most `deadline` for the bus's greeting.
SessionBus probe_session_bus(std::chrono::milliseconds deadline);

// Makes every later use of the session bus in this process and its children
// (GApplication, the keychain, the view's processes) fail at once, as when no
// bus exists, instead of waiting on a silent one.
void stop_using_session_bus();

}  // namespace tamsolix::app
