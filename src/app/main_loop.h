#pragma once

#include <functional>

namespace tamsolix::app {

// Queues `fn` to run on the main loop (the GTK thread). Safe from any thread,
// and also before the loop runs: g_idle_add always queues, while
// g_main_context_invoke would run `fn` at once on the calling thread when the
// loop is not running.
void on_main_loop(std::function<void()> fn);

}  // namespace tamsolix::app
