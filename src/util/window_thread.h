#pragma once

// Which thread answers the window. The window's thread runs the window
// system's loop: a call there that waits (a keychain that does not answer)
// freezes the window and every command behind it. The dispatcher marks the
// thread while it answers a command at once, so that checks in test programs
// can find such a call wherever it happens, and name the command it came from.

#include <string_view>

namespace tamsolix::util {

// While it lives, the calling thread counts as the window's thread, busy with
// `what` (a command's name, "the exit"), which must outlive the scope. Nests.
class WindowThreadScope {
 public:
  explicit WindowThreadScope(std::string_view what);
  ~WindowThreadScope();
  WindowThreadScope(const WindowThreadScope&) = delete;
  WindowThreadScope& operator=(const WindowThreadScope&) = delete;

 private:
  std::string_view outer_;
};

bool on_window_thread();
// What the window's thread is busy with: the innermost scope's `what`; empty
// off the window's thread.
std::string_view window_thread_work();

}  // namespace tamsolix::util
