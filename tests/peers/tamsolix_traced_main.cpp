// The test build of the program: the real program with the shell's test
// seams (trace file, page script) taken from its environment. The window
// tests and the start-up benchmark run this one; `make run` starts tamsolix.
#include "app/run.h"
#include "store/secret_store.h"
#include "support/shell_test_hooks.h"

int main(int argc, char** argv) {
  tamsolix::store::refuse_keychain_calls_under_data_lock();
  tamsolix::store::refuse_keychain_calls_on_window_thread();
  tamsolix::testing::install_shell_test_hooks_from_environment();
  tamsolix::app::run(argc, argv);
}
