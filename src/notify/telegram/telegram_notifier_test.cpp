#include "notify/telegram/telegram_notifier.h"

#include <gtest/gtest.h>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "notify/telegram/cards.h"
#include "notify/telegram/telegram_fixture_test.h"

namespace tamsolix::notify::telegram {
namespace {

using testing::insert_item;

class TelegramNotifierTest : public TelegramTest {
 protected:
  // Announces a new item as a run does; the card's message id.
  std::int64_t announce(std::int64_t id) {
    approvals::announce_new_approval(*approvals_, id);
    Json kept = Json::parse(*item_column(id, "notified_json"));
    EXPECT_TRUE(kept.contains("telegram")) << kept.dump();
    return kept.value("telegram", Json::object()).value("message", std::int64_t{0});
  }
};

TEST_F(TelegramNotifierTest, ANewItemBecomesACardWithButtonsAndKeepsItsMessage) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.subject = "Re: order 7"});
  std::int64_t message = announce(id);

  auto cards = peer_.messages(kChat);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].message_id, message);
  EXPECT_EQ(cards[0].text, "📋 Inbox triage · #" + std::to_string(id) +
                               "\nTo: ann@example.com\nSubject: Re: order 7\n\n"
                               "Thanks, it ships today.");
  auto item = approvals::get_approval(*data_, id);
  ASSERT_TRUE(item);
  EXPECT_EQ(cards[0].reply_markup, card_buttons(*item));
  EXPECT_EQ(Json::parse(*item_column(id, "notified_json")),
            Json::parse(R"({"telegram":{"chat":4242,"message":)" + std::to_string(message) +
                        R"(,"shown":")" + card_shown(*item) + R"(","drawn":")" +
                        card_text_mark(cards[0].text) + R"(","edited":0}})"));
  EXPECT_EQ(peer_.calls("sendMessage")[0].body["disable_web_page_preview"], true);
}

TEST_F(TelegramNotifierTest, WithoutAPairedChatNothingIsSentOrKept) {
  set_up_bot();
  std::int64_t id = insert_item(*data_);
  approvals::announce_new_approval(*approvals_, id);
  EXPECT_EQ(*item_column(id, "notified_json"), "{}");
  EXPECT_TRUE(peer_.calls("sendMessage").empty());
  auto digest = notifier_->send_digest("Title", "Text", "Summary", {});
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_FALSE(*digest);

  ASSERT_TRUE(approvals::decide_approval(*approvals_, id, approvals::DecideAction::kSkip, "app"));
  EXPECT_EQ(peer_.calls().size(), 1u) << "only the setup's getMe: an unsent card is not edited";
}

TEST_F(TelegramNotifierTest, AnItemDecidedInTheWindowHasItsCardEditedWithoutButtons) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.subject = "S"});
  std::int64_t message = announce(id);
  ASSERT_TRUE(approvals::decide_approval(*approvals_, id, approvals::DecideAction::kSkip, "app"));

  auto edits = peer_.calls("editMessageText");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].body,
            Json::parse(R"({"chat_id":4242,"message_id":)" + std::to_string(message) +
                        R"(,"text":"⏭ Skipped · #)" + std::to_string(id) + R"( S"})"));
  auto card = peer_.messages(kChat)[0];
  EXPECT_TRUE(card.reply_markup.is_null()) << "the buttons are gone";
}

TEST_F(TelegramNotifierTest, AFailedSendRepliesUnderTheCardAndKeepsTheButtons) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t message = announce(id);
  sender_->answer_error("The mail server refused the message.");
  ASSERT_FALSE(
      approvals::decide_approval(*approvals_, id, approvals::DecideAction::kApprove, "app"));

  EXPECT_TRUE(peer_.calls("editMessageText").empty());
  auto messages = peer_.messages(kChat);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text,
            "⚠ Not sent: The mail server refused the message.\n\nThe buttons still work.");
  EXPECT_EQ(messages[1].reply_to, message);
  EXPECT_FALSE(messages[0].reply_markup.is_null());
}

TEST_F(TelegramNotifierTest, TheKeptChatIsUsedEvenAfterPairingAnotherChat) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  announce(id);
  change_record([](TelegramConfig& c) { c.chat_id = 777; });
  ASSERT_TRUE(approvals::decide_approval(*approvals_, id, approvals::DecideAction::kSkip, "app"));
  ASSERT_EQ(peer_.calls("editMessageText").size(), 1u);
  EXPECT_EQ(peer_.calls("editMessageText")[0].body["chat_id"], kChat);
}

TEST_F(TelegramNotifierTest, AFailedCardIsAWarnLineAndKeepsNothing) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  peer_.fail_next("sendMessage", 403, "Forbidden: bot was blocked by the user");
  approvals::announce_new_approval(*approvals_, id);
  EXPECT_EQ(*item_column(id, "notified_json"), "{}");
  EXPECT_EQ(
      testing::log_lines(*data_),
      std::vector<std::string>{"warn telegram: could not notify about #" + std::to_string(id) +
                               ": Telegram said: Forbidden: bot was blocked by the user"});
}

TEST_F(TelegramNotifierTest, ADigestGoesToThePairedChatAsPlainText) {
  set_up_paired_bot();
  auto sent = notifier_->send_digest("Inbox triage", "3 need you", "unused", {});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(*sent);
  auto messages = peer_.messages(kChat);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Inbox triage\n\n3 need you");
  EXPECT_TRUE(messages[0].reply_markup.is_null());
}

}  // namespace
}  // namespace tamsolix::notify::telegram
