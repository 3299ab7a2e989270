#include "mcp/connector_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "jobs/engine_fixture_for_test.h"
#include "mcp/http_for_test.h"
#include "mcp/state_for_test.h"
#include "mcp/status.h"
#include "mcp/texts.h"
#include "store/keychain.h"
#include "support/locked_keychain.h"
#include "support/stopped_keychain.h"
#include "util/window_thread.h"

namespace tamsolix::mcp {
namespace {

using tamsolix::testing::read_bytes;
using testing::ConnectorWorld;

TEST(ConnectorSettings, PortSettingIsReadByHand) {
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    std::uint16_t port;
  } cases[] = {
      {"absent", std::nullopt, 47616},
      {"empty", "", 47616},
      {"letters", "abc", 47616},
      {"negative", "-1", 47616},
      {"plus alone", "+", 47616},
      {"too large", "65536", 47616},
      {"far too large", "99999999999999999999", 47616},
      {"leading blank", " 8080", 47616},
      {"trailing blank", "8080 ", 47616},
      {"two plus signs", "++8080", 47616},
      {"plus sign", "+8080", 8080},
      {"leading zero", "08080", 8080},
      {"largest", "65535", 65535},
      {"zero lets the system choose", "0", 0},
      {"plain", "47617", 47617},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_port_setting(c.value), c.port);
  }
}

TEST(ConnectorSettings, ModeIsOneOfThreeExactWords) {
  ConnectorWorld world;
  EXPECT_EQ(mcp_mode(*world.data), "off");
  struct Case {
    std::string_view stored, mode;
  } cases[] = {{"read", "read"}, {"ask", "ask"}, {"off", "off"}, {"Read", "off"},
               {"ask ", "off"},  {"", "off"},    {"on", "off"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    world.set(texts::kModeSetting, c.stored);
    EXPECT_EQ(mcp_mode(*world.data), c.mode);
  }
}

TEST(ConnectorKey, NewKeysAre32UrlSafeCharacters) {
  auto a = new_mcp_key();
  auto b = new_mcp_key();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[A-Za-z0-9_-]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST(ConnectorKey, FirstCallMakesOneKeyThatTheKeychainKeeps) {
  ConnectorWorld world;
  std::string key = mcp_key(*world.state);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(mcp_key(*world.state), key);
  auto stored = world.data->secrets().get_secret(texts::kKeyEntry);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, key);
  EXPECT_FALSE(world.setting(texts::kLegacyKeySetting));
  EXPECT_FALSE(world.state->key_error_copy());

  // The next start of the program (a new state on the same data) finds it.
  McpState again(world.dir.path(), world.data, nullptr, nullptr);
  EXPECT_EQ(mcp_key(again), key);
}

TEST(ConnectorKey, LegacySettingIsMovedIntoTheKeychain) {
  ConnectorWorld world;
  world.set(texts::kLegacyKeySetting, "legacy-key-from-an-older-version");
  EXPECT_EQ(mcp_key(*world.state), "legacy-key-from-an-older-version");
  auto stored = world.data->secrets().get_secret(texts::kKeyEntry);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "legacy-key-from-an-older-version");
  EXPECT_FALSE(world.setting(texts::kLegacyKeySetting)) << "the secret stays in the data file";
  EXPECT_EQ(mcp_status_view(*world.state).key, "legacy-key-from-an-older-version");
}

TEST(ConnectorKey, KeychainKeyWinsOverTheLegacySetting) {
  ConnectorWorld world;
  ASSERT_TRUE(world.data->secrets().set_secret(texts::kKeyEntry, "keychain-key"));
  world.set(texts::kLegacyKeySetting, "legacy-key");
  EXPECT_EQ(mcp_key(*world.state), "keychain-key");
}

TEST(ConnectorKey, ANewKeyReplacesTheStoredOne) {
  ConnectorWorld world;
  std::string old_key = mcp_key(*world.state);
  replace_mcp_key(*world.state);
  std::string new_key = mcp_key(*world.state);
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(*world.data->secrets().get_secret(texts::kKeyEntry), new_key);
}

TEST(ConnectorKey, KeychainThatFailsToStoreKeepsTheKeyInForce) {
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ConnectorWorld world(secrets);
  std::string key = mcp_key(*world.state);
  secrets->fail_set = "the keychain is locked";
  replace_mcp_key(*world.state);
  EXPECT_EQ(mcp_key(*world.state), key);
  auto error = world.state->key_error_copy();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("the keychain is locked"), std::string::npos) << *error;
}

// A keychain whose read fails must not lead to a new key in the keychain (the
// owner's real key may be there) nor to a new key on every call (every
// request would get 401 while the window looks healthy).
TEST(ConnectorKey, KeychainThatFailsToReadGivesOneStableKeyAndAnError) {
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ASSERT_TRUE(secrets->set_secret(texts::kKeyEntry, "the-owners-real-key"));
  secrets->fail_get = "the keychain did not answer";
  ConnectorWorld world(secrets);
  std::string key = mcp_key(*world.state);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(mcp_key(*world.state), key);
  EXPECT_EQ(secrets->entries().at(std::string(texts::kKeyEntry)), "the-owners-real-key");
  // The keychain answering again later does not change the key in force.
  secrets->fail_get.clear();
  EXPECT_EQ(mcp_key(*world.state), key);
  auto status = mcp_status_view(*world.state);
  EXPECT_EQ(status.key, key);
  ASSERT_TRUE(status.error);
  EXPECT_NE(status.error->find("the keychain did not answer"), std::string::npos) << *status.error;
}

// A start-up whose first read of the key the keychain did not answer, or
// could not give from a locked keyring, runs on a key of its own, and the
// window says so. Once the keychain answers (or is unlocked), the key it
// keeps is in force, in the status and in the connection file, without a
// restart; one that held none keeps the key in use from then on.
TEST(ConnectorKeyWhileTheKeychainStalls, TheKeyTheKeychainKeepsIsInForceOnceItAnswers) {
  ASSERT_TRUE(tamsolix::testing::keychain_available());
  if (!tamsolix::testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "runs in the CTest entry mcp_stalled_keychain";
  struct Case {
    std::string_view name;
    bool key_stored;
    bool locked = false;  // else the daemon stands still
  } cases[] = {{"a key stored", true},
               {"no key stored yet", false},
               {"a key stored, the keyring locked", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service = tamsolix::testing::unique_keychain_service();
    // The program's keychain gives up soon; the test's own calls do not, so
    // that a busy machine cannot fail them.
    ConnectorWorld world(std::make_shared<store::Keychain>(service, std::chrono::seconds(2)));
    store::Keychain steady(service);
    world.set(texts::kModeSetting, "read");
    world.set(texts::kPortSetting, "0");
    std::string stored;
    if (c.key_stored) {
      stored = *new_mcp_key();
      ASSERT_TRUE(steady.set_secret(texts::kKeyEntry, stored));
    }
    auto ping = [&](std::uint16_t port, const std::string& key) {
      testing::RawClient client(port);
      client.send(testing::http_request("POST", "/mcp",
                                        {"Host: localhost", "Authorization: Bearer " + key},
                                        R"({"id":1,"method":"ping"})"));
      auto r = client.read_response();
      return r ? r->status : 0;
    };

    std::string temporary;
    std::uint16_t port = 0;
    {
      std::optional<tamsolix::testing::StoppedKeychain> stopped;
      std::optional<tamsolix::testing::LockedKeychain> locked;
      if (c.locked) {
        locked.emplace();
        ASSERT_EQ(locked->problem(), "");
      } else {
        stopped.emplace();
        ASSERT_EQ(stopped->problem(), "");
      }
      mcp_autostart(world.state);
      port = mcp_running_port(*world.state);
      ASSERT_NE(port, 0);
      auto status = mcp_status_view(*world.state);
      temporary = status.key;
      EXPECT_NE(temporary, stored);
      EXPECT_EQ(status.error, std::string(c.locked ? texts::kKeyLocked : texts::kKeyNotAnswered));
      EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(temporary, port, true));
      EXPECT_EQ(ping(port, temporary), 200);
      if (c.key_stored) {
        EXPECT_EQ(ping(port, stored), 401);
      }
    }

    const std::string in_force = c.key_stored ? stored : temporary;
    ASSERT_TRUE(jobs::wait_until([&] {
      auto status = mcp_status_view(*world.state);
      return !status.error && status.key == in_force &&
             read_bytes(world.dir / "mcp.json") == mcp_file_text(in_force, port, true);
    }));
    EXPECT_EQ(ping(port, in_force), 200);
    if (c.key_stored) {
      EXPECT_EQ(ping(port, temporary), 401);
    }
    EXPECT_EQ(*steady.get_secret(texts::kKeyEntry), in_force);
    ASSERT_TRUE(steady.delete_secret(texts::kKeyEntry));
  }
}

// A store the keychain did not answer in time may still land: the window
// says that it is not known yet, never that the key could not be saved. Once
// the keychain answers, what it holds decides: here the key is the first
// after delete everything (stored without a read) over a key the wipe could
// not remove, and the store given up never lands, so the keychain answers
// with that old key; it must not come back into force, and the key in use
// is stored over it.
TEST(ConnectorKeyWhileTheKeychainStalls, AKeyWhoseStoreIsLateIsKeptOnceTheKeychainAnswers) {
  ASSERT_TRUE(tamsolix::testing::keychain_available());
  if (!tamsolix::testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "runs in the CTest entry mcp_stalled_keychain";
  std::string service = tamsolix::testing::unique_keychain_service();
  ConnectorWorld world(std::make_shared<store::Keychain>(service, std::chrono::seconds(2)));
  store::Keychain steady(service);
  ASSERT_TRUE(steady.set_secret(texts::kKeyEntry, "the-key-given-up"));
  world.set(texts::kModeSetting, "read");
  forget_mcp_key(*world.state);
  std::string key;
  {
    tamsolix::testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    auto status = mcp_status_view(*world.state);
    key = status.key;
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(status.error, std::string(texts::kKeyStoreNotAnswered));
  }
  EXPECT_TRUE(jobs::wait_until([&] {
    auto status = mcp_status_view(*world.state);
    return !status.error && status.key == key;
  })) << mcp_status_view(*world.state).error.value_or("");
  EXPECT_EQ(*steady.get_secret(texts::kKeyEntry), key);
  ASSERT_TRUE(steady.delete_secret(texts::kKeyEntry));
}

TEST(McpKeyWithoutKeychain, OneStableKeyAndTheFailureInTheStatus) {
  if (!std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP() << "needs a session without a keychain";
  ConnectorWorld world;
  world.set(texts::kModeSetting, "read");
  auto status = mcp_configure(world.state, "read");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->key.size(), 32u);
  ASSERT_TRUE(status->error);
  EXPECT_TRUE(
      status->error->starts_with("The connector's access key could not be read from the keychain"))
      << *status->error;
  EXPECT_EQ(mcp_status_view(*world.state).key, status->key);
  // The connection file carries the same key, so the bridge still works.
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(status->key, status->port, true));
}

TEST(McpKeyWithoutKeychain, LegacyKeyStaysWhereItIs) {
  if (!std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP() << "needs a session without a keychain";
  ConnectorWorld world;
  world.set(texts::kLegacyKeySetting, "legacy-key");
  EXPECT_EQ(mcp_key(*world.state), "legacy-key");
  EXPECT_EQ(world.setting(texts::kLegacyKeySetting), "legacy-key");
}

TEST(ConnectionFile, ExactBytesAndOwnerOnlyAfterAWiderFile) {
  ConnectorWorld world;
  auto path = world.dir / "mcp.json";
  {
    std::ofstream old(path);
    old << "an older and much longer text that must not survive the rewrite";
  }
  ::chmod(path.c_str(), 0644);
  std::string key = mcp_key(*world.state);
  write_mcp_file(*world.state, 0, false);
  EXPECT_EQ(read_bytes(path), R"({"key":")" + key + R"(","port":0,"running":false})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);

  write_mcp_file(*world.state, 47616, true);
  EXPECT_EQ(read_bytes(path), R"({"key":")" + key + R"(","port":47616,"running":true})");
}

// The program quits on the window's thread: a connector that never asked for
// its key (switched off) stops without asking the keychain, where a keychain
// that does not answer would hold the quit. The test programs end at such a
// call. Nothing reads the key of a connector that does not run, so the file
// says so without one; a key in memory stays in it.
TEST(ConnectionFile, AStopThatNeverAskedForTheKeyAsksNoKeychain) {
  ConnectorWorld world;
  ASSERT_TRUE(world.data->secrets().set_secret(texts::kKeyEntry, "the-stored-key"));
  auto path = world.dir / "mcp.json";
  {
    util::WindowThreadScope window("a stop");
    write_mcp_file(*world.state, 0, false);
  }
  EXPECT_EQ(read_bytes(path), mcp_file_text("", 0, false));

  std::string key = mcp_key(*world.state);
  {
    util::WindowThreadScope window("a stop");
    write_mcp_file(*world.state, 0, false);
  }
  EXPECT_EQ(read_bytes(path), mcp_file_text(key, 0, false));
}

TEST(ConnectionFile, NewFileIsOwnerOnlyAndAMissingFolderIsMade) {
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ConnectorWorld world(secrets);
  auto nested = world.dir / "a" / "b";
  McpState state(nested, world.data, nullptr, nullptr);
  ::umask(0);  // even a permissive umask gives an owner-only file
  write_mcp_file(state, 1, true);
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::stat((nested / "mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
}

// The process ends in the middle of writing the connection file (here: it
// goes over its file size limit, which kills it, as an exit during "New key"
// would end the write): the file holds the old text, whole.
TEST(ConnectionFile, AWriteCutShortLeavesTheOldFileWhole) {
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ConnectorWorld world(secrets);
  auto path = world.dir / "mcp.json";
  std::string key = mcp_key(*world.state);
  write_mcp_file(*world.state, 0, false);
  std::string before = read_bytes(path);
  ASSERT_EQ(before, mcp_file_text(key, 0, false));

  pid_t child = tamsolix::testing::start_test_child("ConnectionFileChild.WriteCutShort",
                                                    {world.dir.path().string(), key});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
      << "the write was not cut short: status " << status;
  EXPECT_EQ(read_bytes(path), before);

  // The next write is whole again and leaves nothing of the cut one behind.
  write_mcp_file(*world.state, 47616, true);
  EXPECT_EQ(read_bytes(path), mcp_file_text(key, 47616, true));
  EXPECT_FALSE(std::filesystem::exists(world.dir / "mcp.json.tmp"));
}

TEST(ConnectionFileChild, WriteCutShort) {
  auto args = tamsolix::testing::test_child_args("ConnectionFileChild.WriteCutShort");
  if (!args || args->size() != 2) GTEST_SKIP() << "runs only as the process of a test above";
  std::filesystem::path dir = (*args)[0];
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ASSERT_TRUE(secrets->set_secret(texts::kKeyEntry, (*args)[1]));
  McpState state(dir, tamsolix::testing::open_test_data(dir, secrets), nullptr, nullptr);
  ASSERT_EQ(mcp_key(state), (*args)[1]);
  // Every file this process writes ends at 20 bytes: the next byte kills it.
  rlimit no_core{0, 0};
  rlimit small{20, 20};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::setrlimit(RLIMIT_FSIZE, &small);
  write_mcp_file(state, 47616, true);
}

TEST(ConnectionFile, UnwritableFolderIsDroppedSilently) {
  auto secrets = std::make_shared<tamsolix::testing::MemorySecretStore>();
  ConnectorWorld world(secrets);
  std::ofstream(world.dir / "file") << "x";
  McpState state(world.dir / "file" / "sub", world.data, nullptr, nullptr);
  write_mcp_file(state, 1, true);  // no throw, no crash
  EXPECT_FALSE(std::filesystem::exists(world.dir / "file" / "sub" / "mcp.json"));
}

}  // namespace
}  // namespace tamsolix::mcp
