#pragma once

// A test hook, off in normal use: when TAMSOLIX_TEST_TRACE names a file, the
// shell appends one line per thing a window test needs to observe (a page
// loaded, a command call and its answer, a refused call or navigation, the
// window shown or closed, an event sent):
//   <microseconds since the epoch> <kind> <detail>
// Safe from any thread.

#include <string_view>

namespace tamsolix::app {

bool trace_enabled();
void trace(std::string_view kind, std::string_view detail = {});

}  // namespace tamsolix::app
