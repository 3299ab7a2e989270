#pragma once

namespace tamsolix::app {

// The entry point's one call: reads the command line, builds the application
// context, and runs the window shell until the tray's Quit (exit code 0). A
// start that fails prints "Tamsolix failed to start" and ends with 101. The
// process ends here; background tasks are never waited for.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tamsolix::app
