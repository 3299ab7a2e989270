#include "notify/phone_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "notify/telegram/telegram_notifier.h"
#include "peers/ntfy_peer.h"
#include "store/connections.h"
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
  EXPECT_EQ((*status)["ntfy"], Json::parse(R"({"configured":false,"server":null,"topic":null})"));
  EXPECT_EQ(status->begin().key(), "telegram");

  auto topic = commands_.call("ntfy_suggest_topic");
  ASSERT_TRUE(topic && topic->is_string());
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
  EXPECT_EQ((*status)["ntfy"], want);

  auto tested = commands_.call("ntfy_test");
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(peer_.pushes().size(), 1u);

  ASSERT_TRUE(commands_.call("ntfy_disconnect"));
  EXPECT_EQ(commands_.call("ntfy_test").error(), "ntfy is not set up.");
  EXPECT_EQ((*commands_.call("phone_status"))["ntfy"]["configured"], false);
}

TEST_F(PhoneCommandsTest, ATopicLostFromTheKeychainShowsAsNotConfigured) {
  auto id = store::add_connection(*data_, "ntfy", "ntfy", R"({"server":"https://ntfy.sh"})",
                                  std::string("tamsolix-lost-0123456789"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(data_->secrets().delete_secret(store::connection_entry(*id)));
  auto status = commands_.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["ntfy"], Json::parse(R"({"configured":false,"server":null,"topic":null})"));
}

TEST_F(PhoneCommandsTest, SetupReadsBothArgumentsAsText) {
  auto r = commands_.call("ntfy_setup", {{"server", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `topic` for command `ntfy_setup`: command ntfy_setup missing required "
            "key topic");
}

}  // namespace
}  // namespace tamsolix::notify
