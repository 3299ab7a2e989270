#include "store/wipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "store/connections.h"
#include "store/keychain.h"
#include "store/settings.h"
#include "support/stopped_keychain.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::TempDir;

// What secret-tool finds under `service`: the accounts of its entries.
std::string accounts_in_keychain(const std::string& service) {
  std::string out = testing::command_output("secret-tool search --all service " + service +
                                            " 2>&1 | grep '^attribute.account = ' | sort");
  return out;
}

// Stored by another tool under the service; without an account when none is given.
void store_with_secret_tool(const std::string& service, const std::string& account) {
  std::string attributes = "service " + service;
  if (!account.empty()) attributes += " account " + account;
  ASSERT_EQ(std::system(("printf stray | secret-tool store --label=stray " + attributes).c_str()),
            0);
}

TEST(Wipe, RemovesSecretsAndFilesAndStartsAFreshFile) {
  ASSERT_TRUE(testing::keychain_available());
  TempDir dir;
  std::string service = testing::unique_keychain_service();
  auto data = testing::open_test_data(dir.path(), std::make_shared<Keychain>(service));
  auto a = *add_connection(*data, "ai", "a", "{}", std::string("key-a"));
  auto b = *add_connection(*data, "mail", "b", "{}", std::string("pw-b"));
  // An entry already gone from the keychain is not reported.
  ASSERT_TRUE(data->secrets().delete_secret(connection_entry(b)));
  // Entries no row names go too: the keychain check's, one another tool put
  // under the service, and one it put there without any entry name.
  ASSERT_TRUE(data->secrets().set_secret("tamsolix-keychain-check", "probe"));
  store_with_secret_tool(service, "stray-entry");
  store_with_secret_tool(service, "");
  ASSERT_TRUE(set_setting(*data, "wizard.done", "1"));
  ASSERT_TRUE(std::filesystem::exists(dir / "tamsolix.db-wal"));
  ASSERT_NE(accounts_in_keychain(service), "");

  auto left = wipe_data(*data, kKeychainService);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(*data->secrets().get_secret(connection_entry(a)), std::nullopt);
  EXPECT_EQ(testing::keychain_attributes(service), "");

  auto db = data->lock_db();
  EXPECT_EQ(db->path(), std::optional(dir / "tamsolix.db"));
  EXPECT_EQ(*schema_version(*db), kSchemaVersion);
  EXPECT_EQ(*get_setting(*db, "wizard.done"), std::nullopt);
  EXPECT_TRUE(select_connections(*db)->empty());
}

TEST(Wipe, ReportsEntriesThatCouldNotBeRemovedAndClearsTheStartupError) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  TempDir dir;
  auto db = open_database(dir / "tamsolix.db");
  ASSERT_TRUE(db);
  DataState data(dir.path(), secrets, std::move(*db), std::string("was broken"));
  ASSERT_TRUE(add_connection(data, "ai", "a", "{}", std::string("k1")));
  ASSERT_TRUE(add_connection(data, "ai", "b", "{}", std::nullopt));
  ASSERT_TRUE(add_connection(data, "ai", "c", "{}", std::string("k3")));
  secrets->fail_delete = "locked";
  secrets->fail_remove_unnamed = "locked";

  auto left = wipe_data(data, "com.ostrelvane.tamsolix");
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left,
            (std::vector<std::string>{
                "com.ostrelvane.tamsolix / connection-1", "com.ostrelvane.tamsolix / connection-3",
                "com.ostrelvane.tamsolix / an entry stored without an account name"}));
  EXPECT_FALSE(data.startup_error());
}

// A keychain that stalls: its removal goes through, but only after the call
// gave up waiting for the answer.
class LateAnsweringKeychain : public testing::MemorySecretStore {
 public:
  Result<void> remove_secret(std::string_view entry) override {
    MemorySecretStore::remove_secret(entry).ok();
    if (entry == "connection-2") fail_get = "did not answer in time";
    return fail(std::string("The keychain did not answer in time."));
  }
};

TEST(Wipe, AnEntryWhoseRemovalTimedOutIsLookedUpBeforeItIsReportedAsLeft) {
  // connection-1 went despite the time-out; connection-2's look-up stalls
  // too, so it cannot be said to be gone.
  auto secrets = std::make_shared<LateAnsweringKeychain>();
  TempDir dir;
  auto db = open_database(dir / "tamsolix.db");
  ASSERT_TRUE(db);
  DataState data(dir.path(), secrets, std::move(*db), std::nullopt);
  ASSERT_TRUE(add_connection(data, "mail", "a", "{}", std::string("pw-1")));
  ASSERT_TRUE(add_connection(data, "mail", "b", "{}", std::string("pw-2")));

  auto left = wipe_data(data, "com.ostrelvane.tamsolix");
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, (std::vector<std::string>{"com.ostrelvane.tamsolix / connection-2"}));
  EXPECT_TRUE(secrets->entries().empty());
}

// A connection removed while the desktop keychain hangs loses its row but not
// its secret; delete everything then removes that entry, or lists it when the
// keychain still hangs, with a word on the entries it could not search for.
TEST(Wipe, RemovesOrListsTheSecretOfARemovalThatStalled) {
  ASSERT_TRUE(testing::keychain_available());
  for (bool stalled_during_wipe : {false, true}) {
    SCOPED_TRACE(stalled_during_wipe ? "still stalled during the wipe" : "answering again");
    TempDir dir;
    std::string service = testing::unique_keychain_service();
    auto data = testing::open_test_data(
        dir.path(), std::make_shared<Keychain>(service, std::chrono::seconds(2)));
    auto removed = *add_connection(*data, "mail", "a", "{}", std::string("pw-a"));
    auto kept = *add_connection(*data, "mail", "b", "{}", std::string("pw-b"));
    std::optional<Result<std::vector<std::string>>> left;
    {
      if (!testing::StoppedKeychain::allowed())
        GTEST_SKIP() << "runs in the CTest entry store_stalled_keychain";
      testing::StoppedKeychain stopped;
      ASSERT_EQ(stopped.problem(), "");
      auto removal = remove_connection(*data, removed);
      ASSERT_FALSE(removal);
      EXPECT_TRUE(removal.error().starts_with(
          "The connection is removed, but the keychain did not remove its secret, which stays "
          "there as com.ostrelvane.tamsolix / " +
          connection_entry(removed) + "."))
          << removal.error();
      EXPECT_EQ(load_connections(*data)->size(), 1u);
      if (stalled_during_wipe) left = wipe_data(*data, kKeychainService);
    }
    if (!stalled_during_wipe) left = wipe_data(*data, kKeychainService);
    ASSERT_TRUE(*left) << left->error();
    if (stalled_during_wipe) {
      EXPECT_EQ(**left, (std::vector<std::string>{
                            "com.ostrelvane.tamsolix / " + connection_entry(kept),
                            "com.ostrelvane.tamsolix / " + connection_entry(removed),
                            "com.ostrelvane.tamsolix / " + std::string(kUnsearchedEntries)}));
      // The requests the stopped daemon took are served once it goes on;
      // what is left then goes with the next wipe.
      ASSERT_TRUE(wipe_data(*data, kKeychainService));
    } else {
      EXPECT_TRUE((*left)->empty());
    }
    EXPECT_EQ(accounts_in_keychain(service), "");
  }
}

TEST(Wipe, WithoutWalFilesOnlyTheDatabaseFileGoes) {
  TempDir dir;
  auto db = open_memory_database();
  ASSERT_TRUE(db);
  // A file some other run left, not open here, so no -wal or -shm beside it.
  { ASSERT_TRUE(open_database(dir / "tamsolix.db")); }
  std::filesystem::remove(dir / "tamsolix.db-wal");
  std::filesystem::remove(dir / "tamsolix.db-shm");
  DataState data(dir.path(), std::make_shared<testing::MemorySecretStore>(), std::move(*db),
                 std::nullopt);
  auto left = wipe_data(data, "s");
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "tamsolix.db"));
}

// A wipe that cannot get back onto a file leaves the program on the in-memory
// database; the start-up error says so, as after a start that could not open
// the file, so that nothing done afterwards is lost without a word.
TEST(Wipe, ThatCannotStartAgainOnAFileSetsTheStartupError) {
  struct Case {
    std::string_view name;
    std::string sub_dir;  // the data folder, under the temporary folder
    std::function<void(const std::filesystem::path&)> prepare;
    std::string error_start;
  } cases[] = {
      {"a file that cannot be deleted", "data",
       [](const std::filesystem::path& d) {
         // A directory with something in it does not go, whoever runs the test.
         std::filesystem::create_directories(d / "tamsolix.db" / "inside");
       },
       "could not delete "},
      {"a file that cannot be opened again", "data/missing", [](const std::filesystem::path&) {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    auto db = open_memory_database();
    ASSERT_TRUE(db);
    std::filesystem::path data_dir = dir / c.sub_dir;
    c.prepare(data_dir);
    DataState data(data_dir, std::make_shared<testing::MemorySecretStore>(), std::move(*db),
                   std::nullopt);

    auto left = wipe_data(data, "s");
    ASSERT_FALSE(left);
    EXPECT_TRUE(left.error().starts_with(c.error_start)) << left.error();
    EXPECT_EQ(data.startup_error(), startup_error_text(left.error()));
    EXPECT_EQ(data.lock_db()->path(), std::nullopt);
  }
}

}  // namespace
}  // namespace tamsolix::store
