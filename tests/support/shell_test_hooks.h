#pragma once

// The test build of the program (tamsolix_traced): the real program with the
// shell's test seams switched on from its environment.
//   TAMSOLIX_TEST_TRACE   a file that gets one line per observed thing:
//                         <microseconds since the epoch> <kind> <detail>
//   TAMSOLIX_TEST_SCRIPT  a JavaScript file the window runs after each load
//                         of one of its own pages
// The program that `make run` starts has neither.

namespace tamsolix::testing {

void install_shell_test_hooks_from_environment();

}  // namespace tamsolix::testing
