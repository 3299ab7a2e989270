#include "notify/telegram/telegram_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/ntfy.h"
#include "notify/telegram/telegram_fixture_test.h"
#include "store/connections.h"
#include "support/command_call.h"

namespace tamsolix::notify::telegram {
namespace {

using namespace std::chrono_literals;

class TelegramSetupTest : public TelegramTest {
 protected:
  std::vector<store::Connection> telegram_rows() {
    auto all = store::load_connections(*data_);
    EXPECT_TRUE(all) << all.error();
    std::vector<store::Connection> out;
    if (!all) return out;
    for (auto& c : *all)
      if (c.kind == "telegram") out.push_back(c);
    return out;
  }
};

TEST_F(TelegramSetupTest, ATrimmedTokenIsCheckedAndStoredInTheKeychain) {
  auto name = telegram_setup(*notifier_, std::string(kToken) + "\n");
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "tamsolix_test_bot");
  EXPECT_EQ(peer_.calls("getMe")[0].token, kToken);
  auto rows = telegram_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Telegram");
  TelegramConfig fresh;
  fresh.bot_name = "tamsolix_test_bot";
  EXPECT_EQ(rows[0].config_json, write_telegram_config(fresh));
  EXPECT_THAT(rows[0].config_json, ::testing::Not(::testing::HasSubstr(kToken)));
  EXPECT_EQ(settings().token, kToken);
}

TEST_F(TelegramSetupTest, ABotWithoutUserNameIsYourBot) {
  peer_.add_bot("77:nameless", "");
  auto name = telegram_setup(*notifier_, "77:nameless");
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "your bot");
}

TEST_F(TelegramSetupTest, ARefusedTokenLeavesTheBotThatWasThere) {
  set_up_paired_bot();
  auto name = telegram_setup(*notifier_, "1:wrong");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "Telegram refused the bot token. Copy it again from @BotFather.");
  EXPECT_EQ(telegram_rows().size(), 1u);
  EXPECT_EQ(settings().config.chat_id, kChat);
}

TEST_F(TelegramSetupTest, ASecondBotReplacesTheFirstUnpaired) {
  set_up_paired_bot();
  std::string old_entry = *telegram_rows()[0].secret_ref;
  change_record([&](TelegramConfig& c) { c.api_base = "http://127.0.0.1:1"; });
  peer_.add_bot("99:second", "second_bot");
  auto name = telegram_setup(*notifier_, "99:second");
  ASSERT_TRUE(name) << name.error() << " (getMe goes to the public address, not a stored one)";
  ASSERT_EQ(telegram_rows().size(), 1u);
  EXPECT_EQ(*data_->secrets().get_secret(old_entry), std::nullopt);
  TelegramStatus status = telegram_status(*notifier_);
  EXPECT_EQ(status.bot_name, "second_bot");
  EXPECT_FALSE(status.paired);
  EXPECT_EQ(settings().config.api_base, std::nullopt);
}

TEST_F(TelegramSetupTest, PairingNeedsABotAndEachCodeStartsAfresh) {
  EXPECT_EQ(telegram_pair(*notifier_).error(), "Add a Telegram bot first.");
  set_up_paired_bot();
  change_record([](TelegramConfig& c) {
    c.pairing_misses = 10;
    c.pairing_notice = "The pairing code was closed after 10 wrong tries. Show a new one.";
    c.offset = 33;
  });
  auto before = std::chrono::system_clock::now();
  auto code = telegram_pair(*notifier_);
  ASSERT_TRUE(code) << code.error();
  EXPECT_THAT(*code, ::testing::MatchesRegex("[0-9]{6}"));
  TelegramConfig c = settings().config;
  EXPECT_EQ(c.pairing_code, *code);
  EXPECT_EQ(c.pairing_misses, 0u);
  EXPECT_EQ(c.pairing_notice, std::nullopt);
  EXPECT_EQ(c.chat_id, kChat) << "the paired chat stays until another pairs";
  EXPECT_EQ(c.offset, 33);
  auto until = parse_rfc3339(*c.pairing_until);
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + 899s);
  EXPECT_LE(*until, std::chrono::system_clock::now() + 901s);
  EXPECT_EQ(telegram_status(*notifier_).last_error, std::nullopt);
}

TEST(PairingCode, IsSixDigitsWithLeadingZeros) {
  EXPECT_EQ(pairing_code_from(42), "000042");
  EXPECT_EQ(pairing_code_from(1000000), "000000");
  EXPECT_EQ(pairing_code_from(4294967295u), "967295");
}

TEST_F(TelegramSetupTest, DisconnectRemovesEveryBot) {
  EXPECT_TRUE(telegram_disconnect(*notifier_)) << "nothing to remove is fine";
  set_up_bot();
  std::string entry = *telegram_rows()[0].secret_ref;
  ASSERT_TRUE(telegram_disconnect(*notifier_));
  EXPECT_TRUE(telegram_rows().empty());
  EXPECT_EQ(*data_->secrets().get_secret(entry), std::nullopt);
  EXPECT_FALSE(telegram_status(*notifier_).configured);
}

TEST_F(TelegramSetupTest, TheCommandsAndThePhoneStatus) {
  testing::CommandCaller commands;
  commands.states().manage(notifier_);
  commands.states().manage(std::make_shared<NtfyNotifier>(data_));

  EXPECT_EQ(commands.call("telegram_pair").error(), "Add a Telegram bot first.");
  auto name = commands.call("telegram_setup", {{"token", std::string(" ") + kToken}});
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "tamsolix_test_bot");
  auto code = commands.call("telegram_pair");
  ASSERT_TRUE(code && code->is_string());

  auto status = commands.call("phone_status");
  ASSERT_TRUE(status) << status.error();
  Json telegram = Json::object();
  telegram["configured"] = true;
  telegram["botName"] = "tamsolix_test_bot";
  telegram["paired"] = false;
  telegram["pairingCode"] = *code;
  telegram["lastError"] = nullptr;
  EXPECT_EQ((*status)["telegram"], telegram);
  EXPECT_EQ((*status)["ntfy"]["configured"], false);

  auto gone = commands.call("telegram_disconnect");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->is_null());
  EXPECT_EQ((*commands.call("phone_status"))["telegram"]["configured"], false);
  EXPECT_EQ(commands.call("telegram_setup", Json::object()).error(),
            "invalid args `token` for command `telegram_setup`: command telegram_setup missing "
            "required key token");
}

}  // namespace
}  // namespace tamsolix::notify::telegram
