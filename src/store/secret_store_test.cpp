#include "store/secret_store.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tamsolix::store {
namespace {

// Test programs refuse every keychain call made under the database lock, so
// that any place left that makes one ends the run with a message naming it.
TEST(KeychainUnderTheDataLock, EndsTheTestProgramNamingTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  struct Case {
    std::string_view name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"set", [&] { data->secrets().set_secret("connection-1", "pw").ok(); },
       "keychain call set_secret\\(connection-1\\) made while this thread holds the data lock"},
      {"get", [&] { data->secrets().get_secret("connection-2").ok(); },
       "keychain call get_secret\\(connection-2\\) made while this thread holds the data lock"},
      {"delete", [&] { data->secrets().delete_secret("connection-3").ok(); },
       "keychain call delete_secret\\(connection-3\\) made while this thread holds the data lock"},
      {"search", [&] { data->secrets().list_entries().ok(); },
       "keychain call list_entries\\(\\) made while this thread holds the data lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          auto db = data->lock_db();
          c.call();
        },
        c.message);
    // Without the lock the same call goes through.
    c.call();
  }
  EXPECT_EQ(*data->secrets().get_secret("connection-1"), "pw");
}

}  // namespace
}  // namespace tamsolix::store
