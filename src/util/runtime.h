#pragma once

// Tasks: each runs on a thread of its own and is detached; a desktop program
// has few at a time. Long loops (the scheduler, the Telegram long poll, the
// update check, the connector's listener) are tasks too. An exception that
// escapes a task is caught at its edge and printed; it never ends the process.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

namespace tamsolix::util {

// Starts `fn` as a task and lets it run to its end.
void spawn(std::string_view name, std::function<void()> fn);

// Starts `fn` with a stop token; the returned source asks it to stop.
std::stop_source spawn_stoppable(std::string_view name, std::function<void(std::stop_token)> fn);

// Sleeps for `duration` or until a stop is requested; false when stopped.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace tamsolix::util
