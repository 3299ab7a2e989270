#include "store/data_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "store/connections.h"
#include "store/keychain.h"
#include "support/stopped_keychain.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::MemorySecretStore;
using testing::TempDir;

TEST(DataStatus, ReportsTheFileVersionConnectionsAndAWorkingKeychain) {
  if (std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP();
  ASSERT_TRUE(testing::keychain_available());
  TempDir dir;
  auto data = testing::open_test_data_with_keychain(dir.path());
  ASSERT_TRUE(add_connection(*data, "mail", "m", "{}", std::nullopt));
  auto status = data_status(*data);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(),
            R"({"dbPath":")" + (dir.path() / "tamsolix.db").string() +
                R"(","schemaVersion":6,"connections":1,"keychain":{"ok":true,"message":null},)"
                R"("startupError":null})");
  // The probe entry does not stay behind.
  EXPECT_EQ(*data->secrets().get_secret(kKeychainProbeEntry), std::nullopt);
}

// The data section's keychain line, for a keychain that is installed and
// unlocked but stands still a while: it has not answered yet, which no new
// keyring would mend, and the next status probes again and finds it working.
TEST(DataStatus, AKeychainThatStandsStillIsNotToldToInstallOne) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "stops the keychain: runs in an entry with a keyring of its own";

  if (std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP();
  ASSERT_TRUE(testing::keychain_available());
  TempDir dir;
  auto data = testing::open_test_data_with_keychain(dir.path());
  {
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    auto status = read_data_status(*data);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->keychain_ok);
    EXPECT_EQ(status->keychain_message, kKeychainNotAnswered);
  }
  auto status = read_data_status(*data);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->keychain_ok) << status->keychain_message.value_or("");
}

TEST(DataStatus, APassedProbeIsKeptAndAFailedOneIsRetried) {
  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->answer_instead = "something else";
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), secrets);

  auto first = read_data_status(*data);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->keychain_ok);
  EXPECT_EQ(first->keychain_message,
            "The keychain did not keep a test entry. Install and unlock a keyring (GNOME Keyring "
            "or KWallet), for example: sudo apt install gnome-keyring, then log out and back in.");

  secrets->answer_instead.reset();
  EXPECT_TRUE(read_data_status(*data)->keychain_ok);  // probed again

  // Once working, the keychain is not asked again: a broken one goes unnoticed.
  secrets->fail_set = "gone";
  EXPECT_TRUE(read_data_status(*data)->keychain_ok);
}

// A keychain that stops to see whether the database is free meanwhile, as a
// job's thread would need it while the keychain keeps the probe waiting.
class DatabaseWatchingStore : public MemorySecretStore {
 public:
  std::weak_ptr<DataState> data;
  bool database_was_free = false;

  Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    auto free = std::make_shared<std::promise<void>>();
    auto done = free->get_future();
    // Detached: were the lock held, this thread gets it once the probe ends.
    std::thread([state = data.lock(), free] {
      auto db = state->lock_db();
      free->set_value();
    }).detach();
    database_was_free = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    return MemorySecretStore::store_secret(entry, secret);
  }
};

TEST(DataStatus, TheProbeLeavesTheDatabaseFreeWhileTheKeychainIsAsked) {
  auto secrets = std::make_shared<DatabaseWatchingStore>();
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), secrets);
  secrets->data = data;
  auto status = read_data_status(*data);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->keychain_ok);
  EXPECT_TRUE(secrets->database_was_free);
}

TEST(DataStatus, ProbeFailureTextsComeFromTheKeychain) {
  auto secrets = std::make_shared<MemorySecretStore>();
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), secrets);
  secrets->fail_get = "cannot read";
  auto status = read_data_status(*data);
  EXPECT_EQ(status->keychain_message, std::optional<std::string>("cannot read"));
  // The probe entry is removed whatever happened.
  EXPECT_TRUE(secrets->entries().empty());
}

TEST(DataStatus, InMemoryDatabaseStillShowsTheFileAndTheStartupError) {
  TempDir dir;
  auto db = open_memory_database();
  ASSERT_TRUE(db);
  DataState data(dir.path(), std::make_shared<MemorySecretStore>(), std::move(*db),
                 startup_error_text("file is not a database"));
  auto status = read_data_status(data);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->db_path, (dir.path() / "tamsolix.db").string());
  EXPECT_EQ(status->schema_version, kSchemaVersion);
  EXPECT_EQ(status->startup_error,
            "Tamsolix could not open its data file (file is not a database). It is running "
            "without saving anything and no jobs will run. If you updated Tamsolix recently, "
            "install the newest version; otherwise use Delete everything to start fresh.");
  EXPECT_EQ(data.startup_error(), status->startup_error);
}

// Runs only in the CTest entry without a Secret Service.
TEST(DataStatusNoKeychain, ReportsTheInstallHint) {
  if (!std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP();
  TempDir dir;
  auto data =
      testing::open_test_data(dir.path(), std::make_shared<Keychain>("tamsolix.no-keychain"));
  auto status = read_data_status(*data);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->keychain_ok);
  EXPECT_TRUE(status->keychain_message->starts_with(
      "Tamsolix could not reach your computer's keychain, so it will not save passwords."));
}

}  // namespace
}  // namespace tamsolix::store
