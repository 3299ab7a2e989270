#pragma once

// Which thread answers the window. The window's thread runs the window
// system's loop: a call there that waits (a keychain that does not answer)
// freezes the window and every command behind it. The dispatcher marks the
// thread while it answers a command at once, so that checks in test programs
// can find such a call wherever it happens.

namespace tamsolix::util {

// While it lives, the calling thread counts as the window's thread. Nests.
class WindowThreadScope {
 public:
  WindowThreadScope();
  ~WindowThreadScope();
  WindowThreadScope(const WindowThreadScope&) = delete;
  WindowThreadScope& operator=(const WindowThreadScope&) = delete;
};

bool on_window_thread();

}  // namespace tamsolix::util
