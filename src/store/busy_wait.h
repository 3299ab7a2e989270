#pragma once

// How long a statement waits for another process's lock on the data file
// (a second start, a SQLite viewer in the middle of a write). A task waits up
// to 5 s per statement. A command answered on the window's main thread must
// not freeze the window for that long: inside a ShortBusyWait the wait ends
// after a fraction of a second, the statement fails, and the caller answers
// kDataFileBusy instead of SQLite's own text.

#include <chrono>
#include <string_view>

struct sqlite3;

namespace tamsolix::store {

inline constexpr std::chrono::milliseconds kTaskBusyWait{5000};
inline constexpr std::chrono::milliseconds kShortBusyWait{250};
inline constexpr std::string_view kDataFileBusy = "The data file is busy, try again.";

// Gives the connection the wait above in place of a fixed busy time-out.
void install_busy_wait(sqlite3* handle);

// Statements run on this thread while it lives wait kShortBusyWait at most.
class ShortBusyWait {
 public:
  ShortBusyWait();
  ~ShortBusyWait();
  ShortBusyWait(const ShortBusyWait&) = delete;
  ShortBusyWait& operator=(const ShortBusyWait&) = delete;

  // Whether a statement on this thread gave up on a lock since it began.
  bool gave_up() const;

 private:
  bool outer_gave_up_;
};

}  // namespace tamsolix::store
