/*
 * Runs the phone commands by name, as the window does, and compares their JSON answers. The
 * fixture puts a Telegram and an ntfy notifier on one store into the caller's states, where the
 * commands look them up. The tests go through setting up and removing ntfy, then through a topic
 * that is gone for good and one that cannot be read for the moment, which phone_status must show
 * differently.
 */
#include "notify/phone_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "notify/telegram/telegram_notifier.h"
#include "notify/telegram/telegram_setup.h"
#include "peers/ntfy_peer.h"
#include "store/connections.h"
#include "store/keychain.h"
#include "support/locked_keychain.h"
#include "support/stopped_keychain.h"
#include "support/command_call.h"
#include "support/test_support.h"

namespace tamsolix::notify {
namespace {

class PhoneCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    // Both notifiers must be managed before the first call: phone_status asks for the two of them,
    // even in a test that is only about ntfy.
    commands_.states().manage(std::make_shared<telegram::TelegramNotifier>(data_));
    commands_.states().manage(std::make_shared<NtfyNotifier>(data_));
  }
  void TearDown() override {
    if (data_) ntfy_disconnect(*data_).ok();
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  testing::CommandCaller commands_;
  peers::NtfyPeer peer_;
};

TEST_F(PhoneCommandsTest, SetUpTestShowAndDisconnectNtfy) {
  auto status = commands_.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["ntfy"],
            Json::parse(R"({"configured":false,"server":null,"topic":null,"error":null})"));
  // Checks that the JSON keeps the order in which keys are added: sorted keys would begin with
  // "ntfy".
  EXPECT_EQ(status->begin().key(), "telegram");

  auto topic = commands_.call("ntfy_suggest_topic");
  ASSERT_TRUE(topic && topic->is_string());
  // Setup cuts the added "/", so the status below shows the peer's address without it.
  auto setup =
      commands_.call("ntfy_setup", {{"server", peer_.base_url() + "/"}, {"topic", *topic}});
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_TRUE(setup->is_null());

  status = commands_.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  Json want = Json::object();
  want["configured"] = true;
  want["server"] = peer_.base_url();
  want["topic"] = *topic;
  want["error"] = nullptr;
  EXPECT_EQ((*status)["ntfy"], want);

  auto tested = commands_.call("ntfy_test");
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(peer_.pushes().size(), 1u);

  ASSERT_TRUE(commands_.call("ntfy_disconnect"));
  // After the disconnect the test push fails as not set up, though the peer still runs and would
  // have taken it.
  EXPECT_EQ(commands_.call("ntfy_test").error(), "ntfy is not set up.");
  EXPECT_EQ((*commands_.call("phone_status"))["ntfy"]["configured"], false);
}

// A deleted entry reads as no secret and not as a failed read. So "configured" is false and
// "error" stays null, although the row with its server is still there.
TEST_F(PhoneCommandsTest, ATopicLostFromTheKeychainShowsAsNotConfigured) {
  auto id = store::add_connection(*data_, "ntfy", "ntfy", R"({"server":"https://ntfy.sh"})",
                                  std::string("tamsolix-lost-0123456789"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(data_->secrets().delete_secret(store::connection_entry(*id)));
  auto status = commands_.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["ntfy"],
            Json::parse(R"({"configured":false,"server":null,"topic":null,"error":null})"));
}

// A channel that is set up stays shown as set up while its secret cannot be
// read now, with the failure as its error line: the window must not offer to
// set ntfy up again (saving would replace the topic the phone listens to), nor
// show a paired bot as one with no name waiting for its chat.
TEST_F(PhoneCommandsTest, AChannelWhoseSecretCannotBeReadNowStaysSetUpWithTheFailure) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "stops and locks the keychain: runs in an entry with a keyring of its own";

  // A store apart from the fixture's, with a keychain service name of its own. The names `dir` and
  // `data` are local, so TearDown does not reach what is stored here.
  testing::TempDir dir;
  auto data = testing::open_test_data(
      dir.path(), std::make_shared<store::Keychain>(testing::unique_keychain_service(),
                                                    std::chrono::milliseconds(300)));
  auto bot = std::make_shared<telegram::TelegramNotifier>(data);
  testing::CommandCaller commands;
  commands.states().manage(bot);
  commands.states().manage(std::make_shared<NtfyNotifier>(data));
  ASSERT_TRUE(store::add_connection(*data, "telegram", "Telegram",
                                    R"({"botName":"tamsolix_test_bot","chatId":42})",
                                    std::string("123:token")));
  ASSERT_TRUE(store::add_connection(*data, "ntfy", "ntfy", R"({"server":"https://ntfy.example"})",
                                    std::string("tamsolix-kept-0123456789")));

  // Checks one status while the secrets cannot be read. What the rows hold still shows: the bot's
  // name, its pairing and the ntfy server; the topic, held only in the keychain, is null. The
  // failure check is passed in because a silent keychain gives one fixed text, while a locked one
  // is recognised by keychain_locked.
  auto shown = [&](const std::function<bool(const std::string&)>& failure_is) {
    auto status = commands.call("phone_status");
    ASSERT_TRUE(status) << status.error();
    const Json& tg = (*status)["telegram"];
    EXPECT_EQ(tg["configured"], true);
    EXPECT_EQ(tg["botName"], "tamsolix_test_bot");
    EXPECT_EQ(tg["paired"], true);
    ASSERT_TRUE(tg["lastError"].is_string()) << tg;
    EXPECT_TRUE(failure_is(tg["lastError"])) << tg;
    const Json& nt = (*status)["ntfy"];
    EXPECT_EQ(nt["configured"], true);
    EXPECT_EQ(nt["server"], "https://ntfy.example");
    EXPECT_EQ(nt["topic"], nullptr);
    ASSERT_TRUE(nt["error"].is_string()) << nt;
    EXPECT_TRUE(failure_is(nt["error"])) << nt;
  };
  {
    SCOPED_TRACE("the keychain stands still");
    // Lives only to the end of its block, so the keychain answers again before the next block
    // locks it.
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    shown([](const std::string& f) { return f == store::kKeychainNotAnswered; });
  }
  {
    SCOPED_TRACE("the keyring is locked");
    testing::LockedKeychain locked;
    ASSERT_EQ(locked.problem(), "");
    shown([](const std::string& f) { return store::keychain_locked(f); });
  }

  // Readable again: the topic shows and the error lines are gone.
  auto status = commands.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["telegram"]["lastError"], nullptr);
  // The same topic as before comes back, so the failed reads changed nothing that was stored.
  EXPECT_EQ((*status)["ntfy"]["topic"], "tamsolix-kept-0123456789");
  EXPECT_EQ((*status)["ntfy"]["error"], nullptr);
  // Removes this test's own keychain entries, which would otherwise outlast its directory.
  ASSERT_TRUE(ntfy_disconnect(*data));
  ASSERT_TRUE(telegram::telegram_disconnect(*bot));
}

// An empty server counts as given, so the failure names only the missing topic. It comes from
// reading the arguments, before ntfy_setup checks their contents.
TEST_F(PhoneCommandsTest, SetupReadsBothArgumentsAsText) {
  auto r = commands_.call("ntfy_setup", {{"server", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `topic` for command `ntfy_setup`: command ntfy_setup missing required "
            "key topic");
}

}  // namespace
}  // namespace tamsolix::notify
