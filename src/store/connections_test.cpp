/*
 * Checks the connection registry by looking at the rows, the keychain and the settings after each
 * operation, because adding or removing a connection can touch more than one of them. The fixture
 * opens a data folder of its own for every test but shares one keyring, so it deletes the entries
 * its rows still name. Tests that need a failing keychain open a separate data state on an
 * in-memory store instead. Expected names such as "connection-1" count on a new data file
 * numbering its rows from 1.
 */
#include "store/connections.h"

#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::TempDir;

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
  }
  // Runs even when SetUp stopped at its assertion, in which case data_ is still null. Entry names
  // repeat from test to test ("connection-1" again and again), so one left behind could be
  // mistaken for the next test's own.
  void TearDown() override {
    // Leave nothing in the shared test keyring.
    if (!data_) return;
    if (auto all = load_connections(*data_)) {
      for (const auto& c : *all) {
        if (c.secret_ref) data_->secrets().delete_secret(*c.secret_ref).ok();
      }
    }
  }

  // A refused add is reported but does not stop the test: the caller goes on with -1.
  std::int64_t add(std::string_view kind, std::optional<std::string> secret,
                   std::string_view config = "{}") {
    auto id = add_connection(*data_, kind, "name", config, secret);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  TempDir dir_;
  std::shared_ptr<DataState> data_;
};

TEST_F(ConnectionsTest, SecretGoesToTheKeychainAndOnlyItsNameToTheRow) {
  auto id = add("ai", std::string("sk-live-123"));
  auto all = load_connections(*data_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].secret_ref, std::optional<std::string>(connection_entry(id)));
  EXPECT_EQ(*read_connection_secret(*data_, id), std::optional<std::string>("sk-live-123"));
}

// An empty string and an absent secret must end alike: a row with no secret_ref and nothing in the
// keychain.
TEST_F(ConnectionsTest, EmptyOrAbsentSecretMakesNoEntry) {
  auto empty = add("ai", std::string());
  auto absent = add("ntfy", std::nullopt);
  for (auto id : {empty, absent}) {
    auto all = *load_connections(*data_);
    auto row = std::find_if(all.begin(), all.end(), [&](auto& c) { return c.id == id; });
    ASSERT_NE(row, all.end());
    EXPECT_FALSE(row->secret_ref);
    // The keychain is asked for the name the entry would have had, since a row without a
    // secret_ref could not reveal a stray one.
    EXPECT_EQ(*data_->secrets().get_secret(connection_entry(id)), std::nullopt);
    // No entry: answered without asking the keychain.
    EXPECT_EQ(*read_connection_secret(*data_, id), std::nullopt);
  }
  // An unknown id is no error; it reads like a connection without a secret.
  EXPECT_EQ(*read_connection_secret(*data_, 999), std::nullopt);
}

TEST_F(ConnectionsTest, ConfigMustBeJsonAndIsStoredAsGiven) {
  struct Case {
    std::string_view name;
    std::string_view config;
    bool accepted;
  } cases[] = {
      {"empty text", "", false},
      {"two values", "{} {}", false},
      {"unquoted word", "host", false},
      {"white space kept", "  {\"host\": \"imap.example.com\"}\n", true},
      {"array", "[1,2]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row count is taken before each add, because rows accepted by earlier cases stay in the
    // same file.
    auto before = load_connections(*data_)->size();
    auto id = add_connection(*data_, "mail", "m", c.config, std::nullopt);
    if (!c.accepted) {
      ASSERT_FALSE(id);
      EXPECT_TRUE(id.error().starts_with("config is not JSON: ")) << id.error();
      EXPECT_EQ(load_connections(*data_)->size(), before);
      continue;
    }
    ASSERT_TRUE(id) << id.error();
    // Rows come back in id order, so the last one is the row just added. Comparing the raw text
    // shows that the leading blanks and the line break were kept, which parsing and writing it out
    // again would lose.
    EXPECT_EQ(load_connections(*data_)->back().config_json, c.config);
  }
}

TEST_F(ConnectionsTest, ListIsInIdOrderWithCamelCaseKeys) {
  add("mail", std::nullopt, R"({"email":"a@b.c"})");
  add("ai", std::string("key"));
  auto list = list_connections(*data_);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The keys are compared in sequence, so Json has to keep the order in which connection_json sets
  // them; sorted by name, "configJson" would come first.
  std::vector<std::string> keys;
  for (auto& [k, v] : (*list)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "configJson", "secretRef",
                                            "createdAt"}));
  EXPECT_EQ((*list)[0]["configJson"], R"({"email":"a@b.c"})");
  EXPECT_TRUE((*list)[0]["secretRef"].is_null());
  EXPECT_EQ((*list)[1]["secretRef"], "connection-2");
  EXPECT_LT((*list)[0]["id"].get<int>(), (*list)[1]["id"].get<int>());
}

// Two connections each hold one role, so a removal that cleared roles or secrets too widely would
// show in the one that is kept.
TEST_F(ConnectionsTest, RemovingTakesTheEntryAndOnlyTheRolesPointingAtIt) {
  auto gone = add("ai", std::string("key-1"));
  auto kept = add("ai", std::string("key-2"));
  std::string choice_gone = R"({"connectionId":)" + std::to_string(gone) + R"(,"model":"m"})";
  std::string choice_kept = R"({"connectionId":)" + std::to_string(kept) + R"(,"model":"m"})";
  ASSERT_TRUE(set_setting(*data_, "ai.role.fast", choice_gone));
  ASSERT_TRUE(set_setting(*data_, "ai.role.strong", choice_kept));

  ASSERT_TRUE(remove_connection(*data_, gone));
  {
    auto db = data_->lock_db();
    EXPECT_EQ(*get_setting(*db, "ai.role.fast"), std::nullopt);
    EXPECT_EQ(*get_setting(*db, "ai.role.strong"), std::optional(choice_kept));
  }
  EXPECT_EQ(*data_->secrets().get_secret(connection_entry(gone)), std::nullopt);
  EXPECT_EQ(*data_->secrets().get_secret(connection_entry(kept)),
            std::optional<std::string>("key-2"));
}

TEST_F(ConnectionsTest, RemovingClearsBothRolesOfOneConnection) {
  auto id = add("ai", std::nullopt);
  std::string choice = R"({"connectionId":)" + std::to_string(id) + R"(,"model":"m"})";
  ASSERT_TRUE(set_setting(*data_, "ai.role.fast", choice));
  ASSERT_TRUE(set_setting(*data_, "ai.role.strong", choice));
  // Holds the same matching id, but remove_connection looks only at the fast and strong keys, so
  // this one must survive.
  ASSERT_TRUE(set_setting(*data_, "ai.role.unrelated", choice));
  ASSERT_TRUE(remove_connection(*data_, id));
  auto db = data_->lock_db();
  EXPECT_EQ(*get_setting(*db, "ai.role.fast"), std::nullopt);
  EXPECT_EQ(*get_setting(*db, "ai.role.strong"), std::nullopt);
  EXPECT_TRUE(get_setting(*db, "ai.role.unrelated")->has_value());
}

// The values are not JSON, an id given as text, and a choice without a model. The new file's first
// connection has id 1, so the last two name the right number and are kept only because of their
// shape. The row goes in the first pass; later passes remove an id that no longer exists, which
// still goes through the role check.
TEST_F(ConnectionsTest, RoleValueThatDoesNotReadIsLeftAlone) {
  auto id = add("ai", std::nullopt);
  for (std::string value :
       {"not json", R"({"connectionId":"1","model":"m"})", R"({"connectionId":1})"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(set_setting(*data_, "ai.role.fast", value));
    ASSERT_TRUE(remove_connection(*data_, id));
    // Released at the end of each pass, before set_setting and remove_connection are called again.
    auto db = data_->lock_db();
    EXPECT_EQ(*get_setting(*db, "ai.role.fast"), std::optional(value));
  }
}

// Without a row there is no entry name either, so the removal succeeds without turning to the
// keychain.
TEST_F(ConnectionsTest, DeletingAnUnknownIdAnswersNull) {
  auto answer = delete_connection(*data_, 424242);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
}

TEST_F(ConnectionsTest, ANameHoldingAControlCharacterIsRefused) {
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {
      {std::string("Open\0AI", 7), true},     {"Office\r\nAI", true},          {"tab\there", true},
      {"B\xc3\xbcro-KI \xe2\x9c\x93", false}, {"Ann's mailbox (work)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = add_connection(*data_, "ai", c.name, "{}", std::nullopt);
    if (c.refused) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error(), kNameControl);
    } else {
      EXPECT_TRUE(id) << id.error();
    }
  }
  // Just the two accepted names have rows; a refusal comes before the insert.
  EXPECT_EQ(load_connections(*data_)->size(), 2u);
}

// The row is inserted before the secret is stored, so the failure has to take it out again and
// still give the keychain's own text.
TEST_F(ConnectionsTest, KeychainFailureLeavesNoRow) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->fail_set = "keychain says no";
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), secrets);
  auto id = add_connection(*data, "ai", "x", "{}", std::string("key"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "keychain says no");
  EXPECT_TRUE(load_connections(*data)->empty());
}

TEST_F(ConnectionsTest, FailedReferenceLeavesNeitherSecretNorRow) {
  // Make recording the entry name fail after the secret was stored.
  {
    // The trigger lets the insert through and stops only the later update of secret_ref. The block
    // ends the lock before add_connection, which takes it itself.
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER no_ref BEFORE UPDATE OF secret_ref ON connections "
                 "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
  }
  auto id = add_connection(*data_, "ai", "x", "{}", std::string("orphan-candidate"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "disk is full");
  EXPECT_TRUE(load_connections(*data_)->empty());
  // With the row gone, nothing names the entry any more, TearDown included, so it is looked up by
  // the name the first id gives.
  EXPECT_EQ(*data_->secrets().get_secret(connection_entry(1)), std::nullopt);
}

// A keychain whose removals fail; `removes_anyway` when the removal went
// through all the same (an answer that came after the call gave up).
class FailingRemovals : public testing::MemorySecretStore {
 public:
  bool removes_anyway = false;

 protected:
  Result<void> remove_secret(std::string_view entry) override {
    // The entry really goes, yet the caller is still told of a failure; only a second look at the
    // keychain can tell the two apart.
    if (removes_anyway) MemorySecretStore::remove_secret(entry).ok();
    return fail(std::string("The keychain did not answer in time."));
  }
};

// The row goes either way; the answer says so when its secret may stay, and
// the entry's name is kept for delete everything.
TEST(RemovingAConnection, SaysWhenItsSecretStaysInTheKeychain) {
  struct Case {
    std::string_view name;
    bool removes_anyway;
    // Empty means the look-up works. A look-up that fails proves nothing, so it counts as a secret
    // that may still be there.
    std::string lookup_failure;
    bool says_left;
  } cases[] = {
      {"no removal, the look-up fails too", false, "did not answer", true},
      {"no removal, the look-up finds it", false, "", true},
      {"removed after the call gave up", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto secrets = std::make_shared<FailingRemovals>();
    secrets->removes_anyway = c.removes_anyway;
    TempDir dir;
    auto data = testing::open_test_data(dir.path(), secrets);
    auto id = add_connection(*data, "mail", "m", "{}", std::string("pw"));
    ASSERT_TRUE(id) << id.error();
    // Decides what remove_secret_entry learns when it asks for the entry after the failed removal.
    secrets->fail_get = c.lookup_failure;

    auto removed = remove_connection(*data, *id);
    EXPECT_TRUE(load_connections(*data)->empty());
    // Taken after load_connections, which locks for itself, and needed by entries_left, which
    // expects its caller to hold the lock.
    auto db = data->lock_db();
    if (c.says_left) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error(),
                "The connection is removed, but the keychain did not remove its secret, which "
                "stays there as com.ostrelvane.tamsolix / connection-1. Delete everything "
                "removes it. (The keychain did not answer in time.)");
      EXPECT_EQ(*entries_left(*db), (std::vector<std::string>{"connection-1"}));
    } else {
      EXPECT_TRUE(removed) << removed.error();
      EXPECT_TRUE(entries_left(*db)->empty());
    }
  }
}

// Writing a key twice must leave one row with the later value, and deleting a key that was never
// written must neither fail nor create one: hence the count of 1.
TEST(Settings, UpsertAndAbsentKeys) {
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  ASSERT_TRUE(set_setting(*data, "wizard.done", "0"));
  ASSERT_TRUE(set_setting(*data, "wizard.done", "1"));
  delete_setting(*data, "never.written");
  auto db = data->lock_db();
  EXPECT_EQ(*get_setting(*db, "wizard.done"), std::optional<std::string>("1"));
  EXPECT_EQ(*get_setting(*db, "never.written"), std::nullopt);
  auto count = db->prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 1);
  EXPECT_TRUE(is_on(std::optional<std::string>("1")));
  // Only the exact text "1" counts as on; other text and an absent setting count as off.
  EXPECT_FALSE(is_on(std::optional<std::string>("true")));
  EXPECT_FALSE(is_on(std::nullopt));
}

}  // namespace
}  // namespace tamsolix::store
