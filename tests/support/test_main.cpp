// The main of every area's test program: GoogleTest's own, with the checks
// that only test programs run switched on first.
#include <gtest/gtest.h>

#include "store/secret_store.h"

int main(int argc, char** argv) {
  // Every test run then finds a keychain call made under the database lock
  // or on the window's thread, wherever a test happens to pass through one.
  tamsolix::store::refuse_keychain_calls_under_data_lock();
  tamsolix::store::refuse_keychain_calls_on_window_thread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
