#pragma once

// The world of the Telegram tests: a real SQLite file, the real keychain, the
// Bot API stand-in with one bot, the channel registered with an approvals hub
// that sends through a test sender.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/approvals_state.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/poll_loop.h"
#include "notify/telegram/telegram_config.h"
#include "notify/telegram/telegram_notifier.h"
#include "notify/telegram/telegram_setup.h"
#include "peers/telegram_peer.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::notify::telegram {

class TelegramTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "123456:AAtest-Token_abcdef";
  static constexpr std::int64_t kChat = 4242;

  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    set_public_bot_api_for_testing(peer_.base_url());
    peer_.add_bot(kToken, "tamsolix_test_bot");
    build_hub();
  }

  // The channel and the approvals hub as the program builds them at start.
  void build_hub() {
    std::map<std::string, std::string, std::less<>> job_names = {{"inbox-triage", "Inbox triage"}};
    notifier_ = std::make_shared<TelegramNotifier>(data_, job_names);
    approvals_ = std::make_shared<approvals::ApprovalsState>(data_, job_names);
    approvals_->register_notifier(notifier_);
    approvals_->register_sender("email", sender_);
  }

  void TearDown() override {
    stop_loop();
    if (notifier_) telegram_disconnect(*notifier_).ok();
    set_public_bot_api_for_testing("");
  }

  // The bot as telegram_setup stores it.
  void set_up_bot(const std::string& token = kToken) {
    auto name = telegram_setup(*notifier_, token);
    ASSERT_TRUE(name) << name.error();
  }

  void change_record(const std::function<void(TelegramConfig&)>& change) {
    auto s = settings();
    ASSERT_TRUE(update_telegram_config(*data_, s.connection_id, change));
  }

  // A bot with kChat paired.
  void set_up_paired_bot() {
    set_up_bot();
    change_record([](TelegramConfig& c) { c.chat_id = kChat; });
  }

  TelegramSettings settings() {
    auto s = read_telegram_settings(*data_);
    EXPECT_TRUE(s && *s) << (s ? "no bot" : s.error());
    return s && *s ? **s : TelegramSettings{};
  }

  // The poll loop with short waits, on a thread of the test's own.
  void start_loop() {
    PollTiming timing{1, std::chrono::milliseconds(50), std::chrono::milliseconds(200)};
    loop_ = std::jthread([this, timing](std::stop_token stop) {
      telegram_poll_loop(*notifier_, *approvals_, timing, stop);
    });
  }
  void stop_loop() {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
  }

  // Handles what is waiting: one cycle that returns at once when nothing is.
  void poll_once() {
    auto cycle = poll_cycle(*notifier_, *approvals_, 0);
    ASSERT_TRUE(cycle) << cycle.error();
  }

  std::optional<std::string> item_column(std::int64_t id, std::string_view column) {
    return testing::item_column(*data_, id, column);
  }

  // A new pending item announced to the paired chat; the card's message id.
  std::int64_t card_for(std::int64_t id) {
    approvals::announce_new_approval(*approvals_, id);
    Json kept = Json::parse(*item_column(id, "notified_json"));
    return kept["telegram"]["message"].get<std::int64_t>();
  }

  // The message as the chat shows it now.
  peers::TelegramPeer::Message message(std::int64_t message_id) {
    for (const auto& m : peer_.messages(kChat))
      if (m.message_id == message_id) return m;
    ADD_FAILURE() << "no message " << message_id;
    return {};
  }

  // Whether a press on message `card` as the chat shows it now would count
  // for item `item` as it is now.
  bool press_would_count(std::int64_t item, std::int64_t card) {
    auto now = approvals::get_approval(*data_, item);
    auto shown = message(card);
    PressedCard pressed;
    pressed.chat = kChat;
    pressed.message = card;
    pressed.text = shown.text;
    pressed.edit_date = shown.edit_date.value_or(0);
    return now && is_current_card(*now, pressed);
  }

  // The callback data of the buttons under a message.
  std::vector<std::string> buttons(std::int64_t message_id) {
    std::vector<std::string> out;
    Json markup = message(message_id).reply_markup;
    if (markup.is_null()) return out;
    for (const Json& row : markup["inline_keyboard"])
      for (const Json& b : row) out.push_back(b["callback_data"]);
    return out;
  }

  // The answers to button presses, in order.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& c : peer_.calls("answerCallbackQuery")) out.push_back(c.body["text"]);
    return out;
  }

  testing::TempDir dir_;
  peers::TelegramPeer peer_;
  std::shared_ptr<store::DataState> data_;
  std::shared_ptr<TelegramNotifier> notifier_;
  std::shared_ptr<approvals::ApprovalsState> approvals_;
  std::shared_ptr<testing::TestSender> sender_ = std::make_shared<testing::TestSender>();
  std::jthread loop_;
};

}  // namespace tamsolix::notify::telegram
