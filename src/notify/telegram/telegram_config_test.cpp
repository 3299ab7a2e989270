#include "notify/telegram/telegram_config.h"

#include <gtest/gtest.h>

#include "notify/telegram/telegram_fixture_test.h"
#include "store/connections.h"
#include "store/secret_store.h"
#include "support/stopped_keychain.h"

namespace tamsolix::notify::telegram {
namespace {

using namespace std::chrono_literals;

TEST(TelegramConfigText, WritesAllNineKeysInOrderWithNulls) {
  TelegramConfig c;
  c.bot_name = "my_bot";
  c.offset = 12;
  EXPECT_EQ(write_telegram_config(c),
            R"({"botName":"my_bot","chatId":null,"offset":12,"pairingCode":null,)"
            R"("pairingUntil":null,"pendingEdit":null,"pairingMisses":0,"pairingNotice":null,)"
            R"("apiBase":null})");
  c.chat_id = -100;
  c.pairing_code = "000042";
  c.pending_edit = 7;
  c.pairing_misses = 3;
  EXPECT_EQ(read_telegram_config(write_telegram_config(c)), c);
}

TEST(TelegramConfigText, UnreadableTextGivesTheDefaultRecord) {
  struct Case {
    std::string_view name;
    std::string_view text;
  } cases[] = {
      {"empty object", "{}"},
      {"not JSON", "telegram!"},
      {"an array", "[1]"},
      {"a wrong type", R"({"botName":"b","offset":"12"})"},
      {"a fraction where an integer belongs", R"({"chatId":1.5})"},
      {"misses below zero", R"({"pairingMisses":-1})"},
      {"a key given twice", R"({"botName":"a","botName":"b"})"},
      {"null for a value that is not optional", R"({"offset":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_telegram_config(c.text), TelegramConfig{});
  }
  TelegramConfig partial = read_telegram_config(R"({"chatId":5,"unknown":true,"offset":9})");
  EXPECT_EQ(partial.chat_id, 5);
  EXPECT_EQ(partial.offset, 9);
  EXPECT_EQ(partial.bot_name, "");
}

TEST(PairingOpen, OnlyBeforeAReadableTime) {
  auto now = std::chrono::system_clock::now();
  TelegramConfig c;
  EXPECT_FALSE(pairing_open(c, now));
  c.pairing_until = format_rfc3339_utc(now + 60s);
  EXPECT_TRUE(pairing_open(c, now));
  c.pairing_until = format_rfc3339_utc(now - 1s);
  EXPECT_FALSE(pairing_open(c, now));
  c.pairing_until = "soon";
  EXPECT_FALSE(pairing_open(c, now));
}

TEST(Rfc3339, ReadsAnyOffsetAndFraction) {
  auto t = [](std::string_view s) { return parse_rfc3339(s); };
  auto base = t("2024-03-01T12:00:00Z");
  ASSERT_TRUE(base);
  EXPECT_EQ(t("2024-03-01T14:30:00+02:30"), base);
  EXPECT_EQ(t("2024-03-01t07:00:00-05:00"), base);
  EXPECT_EQ(*t("2024-03-01T12:00:00.250Z") - *base, 250ms);
  EXPECT_EQ(t("2024-02-29T00:00:00Z").has_value(), true) << "a leap day";
  for (std::string_view bad :
       {"2023-02-29T00:00:00Z", "2024-03-01T12:00:00", "2024-03-01", "2024-13-01T00:00:00Z",
        "2024-03-01T12:00:00+0200", "2024-03-01T12:00:00Zjunk", "2024-03-01T12:00:00.Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(t(bad));
  }
  EXPECT_EQ(format_rfc3339_utc(*base), "2024-03-01T12:00:00Z");
}

class TelegramSettingsTest : public TelegramTest {};

TEST_F(TelegramSettingsTest, TheNewestConnectionIsUsed) {
  TelegramConfig older, newer;
  older.bot_name = "old_bot";
  newer.bot_name = "new_bot";
  ASSERT_TRUE(store::add_connection(*data_, "telegram", "Telegram", write_telegram_config(older),
                                    std::string("1:old")));
  auto id = store::add_connection(*data_, "telegram", "Telegram", write_telegram_config(newer),
                                  std::string("2:new"));
  ASSERT_TRUE(id);
  auto s = settings();
  EXPECT_EQ(s.connection_id, *id);
  EXPECT_EQ(s.config.bot_name, "new_bot");
  EXPECT_EQ(s.token, "2:new");
}

TEST_F(TelegramSettingsTest, ALostTokenIsReported) {
  auto id = store::add_connection(*data_, "telegram", "Telegram",
                                  R"({"botName":"lost_token_bot","chatId":7})", std::string("1:x"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(data_->secrets().delete_secret(store::connection_entry(*id)));
  auto s = read_telegram_settings(*data_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the Telegram token is missing from the keychain");
  // The bot stays shown as it is set up, with the reason it cannot work.
  EXPECT_EQ(
      telegram_status(*notifier_).to_json(),
      Json::parse(R"({"configured":true,"botName":"lost_token_bot","paired":true,)"
                  R"("pairingCode":null,"lastError":"the Telegram token is missing from the keychain"})"));
}

TEST_F(TelegramSettingsTest, StatusShowsTheBotThePairingAndTheLastError) {
  EXPECT_EQ(telegram_status(*notifier_).to_json(),
            Json::parse(R"({"configured":false,"botName":null,"paired":false,"pairingCode":null,)"
                        R"("lastError":null})"));
  set_up_bot();
  change_record([](TelegramConfig& c) {
    c.pairing_code = "123456";
    c.pairing_until = format_rfc3339_utc(std::chrono::system_clock::now() + 60s);
    c.pairing_notice = "an old notice";
  });
  TelegramStatus status = telegram_status(*notifier_);
  EXPECT_TRUE(status.configured);
  EXPECT_EQ(status.bot_name, "tamsolix_test_bot");
  EXPECT_FALSE(status.paired);
  EXPECT_EQ(status.pairing_code, "123456");
  EXPECT_EQ(status.last_error, "an old notice");

  notifier_->set_last_error("Telegram did not answer in time");
  change_record([](TelegramConfig& c) {
    c.chat_id = kChat;
    c.pairing_until = format_rfc3339_utc(std::chrono::system_clock::now() - 1s);
  });
  status = telegram_status(*notifier_);
  EXPECT_TRUE(status.paired);
  EXPECT_EQ(status.pairing_code, std::nullopt) << "an expired code is not shown";
  EXPECT_EQ(status.last_error, "Telegram did not answer in time");
}

// The phone section shows what holds now: a keychain that did not answer the
// poll loop is news only while it still does not answer. A failure of
// Telegram itself stays until a poll gets through.
TEST_F(TelegramSettingsTest, AKeychainThatAnswersAgainIsNoLongerShownAsSilent) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "stops the keychain: runs in an entry with a keyring of its own";

  set_up_bot();
  const std::string silent(store::kKeychainNotAnswered);
  {
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    notifier_->set_last_error(silent);
    EXPECT_EQ(telegram_status(*notifier_).last_error, silent);
  }
  struct Case {
    std::string_view name;
    std::string poll_error;
    std::optional<std::string> shown;
  } cases[] = {
      {"the keychain answers again", silent, std::nullopt},
      {"Telegram is down", "Telegram did not answer in time", "Telegram did not answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier_->set_last_error(c.poll_error);
    EXPECT_EQ(telegram_status(*notifier_).last_error, c.shown);
  }
}

TEST_F(TelegramSettingsTest, UpdatesChangeTheStoredRecordAndIgnoreAMissingRow) {
  set_up_bot();
  auto s = settings();
  auto stored =
      update_telegram_config(*data_, s.connection_id, [](TelegramConfig& c) { c.offset = 9; });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(settings().config.offset, 9);
  EXPECT_EQ(settings().config.bot_name, "tamsolix_test_bot");
  auto gone = update_telegram_config(*data_, 99999, [](TelegramConfig& c) { c.offset = 1; });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(save_telegram_config(*data_, 99999, TelegramConfig{}));
}

}  // namespace
}  // namespace tamsolix::notify::telegram
