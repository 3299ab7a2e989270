/*
 * Limits how long a SQLite statement waits for a lock, by sleeping and retrying until a limit
 * chosen per thread has passed; ShortBusyWait scopes switch their own thread to the short limit
 * and learn from it whether a wait was given up.
 */
#include "store/busy_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace tamsolix::store {
namespace {

thread_local int short_scopes = 0;
thread_local bool short_gave_up = false;
thread_local std::chrono::steady_clock::time_point waiting_since;

// SQLite's busy handler: `count` is how often it was called for this lock.
int wait_for_lock(void*, int count) {
  auto now = std::chrono::steady_clock::now();
  // A count of 0 begins a new wait, so each lock gets the full limit again.
  if (count == 0) waiting_since = now;
  auto limit = short_scopes > 0 ? kShortBusyWait : kTaskBusyWait;
  if (now - waiting_since >= limit) {
    if (short_scopes > 0) short_gave_up = true;
    return 0;
  }
  // The pause grows 1, 3, 5 ms and stays at 25 ms from count 12 on (1 + 2 * 12).
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + 2 * count, 25)));
  return 1;
}

}  // namespace

void install_busy_wait(sqlite3* handle) { sqlite3_busy_handler(handle, wait_for_lock, nullptr); }

ShortBusyWait::ShortBusyWait() : outer_gave_up_(short_gave_up) {
  ++short_scopes;
  short_gave_up = false;
}

ShortBusyWait::~ShortBusyWait() {
  --short_scopes;
  // Scopes nest: a wait given up in an inner scope also counts for the outer one, and the outer
  // one's earlier result comes back.
  short_gave_up = short_gave_up || outer_gave_up_;
}

bool ShortBusyWait::gave_up() const { return short_gave_up; }

}  // namespace tamsolix::store
