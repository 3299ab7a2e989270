// A secret handed to the connection operations must reach the keychain and no
// other place: not the database file or its write-ahead log, not the export,
// not the log table.

#include <gtest/gtest.h>

#include "store/connections.h"
#include "store/data_export.h"
#include "store/log.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::read_bytes;
using testing::TempDir;

std::string unzip_all(const std::filesystem::path& path) {
  std::string all;
  for (const auto& entry : testing::read_zip(path)) all += entry.bytes;
  return all;
}

TEST(SecretsAtRest, PlantedSecretIsOnlyInTheKeychain) {
  ASSERT_TRUE(testing::keychain_available());
  TempDir dir;
  auto data = testing::open_test_data_with_keychain(dir.path());
  const std::string secret = "planted-secret-4f1c9a7e2b";

  auto id = add_connection(*data, "mail", "Mailbox", R"({"host":"imap.example.com"})", secret);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(read_connection_secret(*data, *id));
  // A failed add (bad config) and a removal run through the same paths.
  ASSERT_FALSE(add_connection(*data, "mail", "Bad", "not json", secret));
  auto second = add_connection(*data, "ai", "AI", "{}", secret);
  ASSERT_TRUE(second);
  ASSERT_TRUE(remove_connection(*data, *second));
  log_line(*data, "info", "test", "connections changed");

  auto zip = dir / "export.zip";
  ASSERT_TRUE(write_export(*data, zip));

  for (const auto& file : {dir / "tamsolix.db", dir / "tamsolix.db-wal", zip}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(read_bytes(file).find(secret), std::string::npos);
  }
  EXPECT_EQ(unzip_all(zip).find(secret), std::string::npos);
  {
    auto db = data->lock_db();
    auto st = db->prepare("SELECT count(*) FROM log WHERE message LIKE ?1");
    st->bind(1, "%" + secret + "%");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 0);
  }
  EXPECT_EQ(*data->secrets().get_secret(connection_entry(*id)), std::optional(secret));
  ASSERT_TRUE(remove_connection(*data, *id));
}

std::int64_t secure_delete_mode(DataState& data) {
  auto db = data.lock_db();
  auto st = db->prepare("PRAGMA secure_delete");
  return *st->step() ? st->int64(0) : -1;
}

// A key an older version kept in the settings is moved to the keychain and
// its row deleted; the deleted row's bytes stayed in the file and in the
// write-ahead log, since the program never closes its database.
TEST(SecretsAtRest, ADeletedSecretSettingLeavesTheFileAndItsLog) {
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  const std::string secret = "legacy-key-8d2e61c0f5";
  // As an older version left it: the key checkpointed into the file, and a
  // later write of the same page in the log.
  ASSERT_TRUE(set_setting(*data, "mcp.key", secret));
  {
    auto db = data->lock_db();
    ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ASSERT_TRUE(set_setting(*data, "mcp.mode", "ask"));
  std::int64_t mode_before = secure_delete_mode(*data);

  delete_secret_setting(*data, "mcp.key");

  for (const auto& file : {dir / "tamsolix.db", dir / "tamsolix.db-wal"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(read_bytes(file).find(secret), std::string::npos);
  }
  EXPECT_EQ(secure_delete_mode(*data), mode_before);  // only that statement paid for it
  auto db = data->lock_db();
  EXPECT_EQ(*get_setting(*db, "mcp.key"), std::nullopt);
  EXPECT_EQ(*get_setting(*db, "mcp.mode"), std::optional<std::string>("ask"));
}

}  // namespace
}  // namespace tamsolix::store
