#include "notify/telegram/poll_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "approvals/startup.h"
#include "notify/telegram/cards.h"
#include "notify/telegram/telegram_fixture_test.h"
#include "store/wipe.h"
#include "util/text.h"

namespace tamsolix::notify::telegram {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::insert_item;
using ::testing::Not;

class PollLoopTest : public TelegramTest {
 protected:
  std::string open_code() {
    auto code = telegram_pair(*notifier_);
    EXPECT_TRUE(code) << code.error();
    return code ? *code : std::string();
  }

  std::vector<std::string> texts_to(std::int64_t chat) {
    std::vector<std::string> out;
    for (const auto& m : peer_.messages(chat)) out.push_back(m.text);
    return out;
  }

  // A bot at offset 500 whose long poll is waiting when `replace` sets up the
  // bot `new_token` (which the stand-in knows): the old bot's update must not
  // move the new bot's offset, and the new bot's first message pairs it.
  void expect_the_new_bot_keeps_its_own_offset(const std::string& new_token,
                                               const std::function<void()>& replace) {
    set_up_paired_bot();
    change_record([](TelegramConfig& c) { c.offset = 500; });
    peer_.push_update(kToken, Json{{"update_id", 499}, {"edited_message", Json::object()}});
    poll_once();  // confirms nothing new; the offset stays 500

    std::jthread cycle([&] {
      auto r = poll_cycle(*notifier_, *approvals_, 20);
      EXPECT_TRUE(r) << r.error();
    });
    ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 2));
    replace();
    peer_.send_text(kToken, kChat, "for the old bot");  // ends the old long poll
    cycle.join();

    TelegramSettings now = settings();
    EXPECT_EQ(now.token, new_token);
    EXPECT_EQ(now.config.offset, 0);
    EXPECT_EQ(now.config.chat_id, std::nullopt);

    std::string code = open_code();
    peer_.send_text(new_token, 31337, code);
    poll_once();
    EXPECT_EQ(settings().config.chat_id, 31337) << "the new bot's first message pairs it";
  }

  // A bot set up again starts at offset 0, and Telegram hands back what no
  // poll confirmed: the stored offset is moved past all of it.
  void forget_earlier_updates() {
    std::int64_t last = peer_.push_update(kToken, Json{{"edited_message", Json::object()}});
    change_record([&](TelegramConfig& c) { c.offset = last + 1; });
  }
};

TEST_F(PollLoopTest, TheOpenCodeTypedWithSpacesPairsTheChat) {
  set_up_bot();
  std::string code = open_code();
  change_record([](TelegramConfig& c) { c.pairing_misses = 2; });
  peer_.send_text(kToken, kChat, "  " + code + "\n");
  poll_once();

  TelegramConfig c = settings().config;
  EXPECT_EQ(c.chat_id, kChat);
  EXPECT_EQ(c.pairing_code, std::nullopt);
  EXPECT_EQ(c.pairing_until, std::nullopt);
  EXPECT_EQ(c.pairing_misses, 2u) << "the count stays as it was";
  EXPECT_EQ(texts_to(kChat),
            std::vector<std::string>{"Paired. Tamsolix will send approvals to this chat."});
  auto polls = peer_.calls("getUpdates");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].body["allowed_updates"], Json::parse(R"(["message","callback_query"])"));
}

TEST_F(PollLoopTest, AWrongOrStaleCodeDoesNotPair) {
  set_up_bot();
  std::string code = open_code();
  std::string wrong = code == "000000" ? "000001" : "000000";
  peer_.send_text(kToken, 1001, wrong);
  peer_.send_text(kToken, 1002, code.substr(0, 5));
  peer_.send_text(kToken, 1003, code + "0");
  poll_once();
  EXPECT_EQ(settings().config.chat_id, std::nullopt);
  EXPECT_EQ(settings().config.pairing_misses, 3u);
  EXPECT_TRUE(peer_.messages(1001).empty()) << "other chats get no answer";

  // After the code's time the right code pairs nothing and counts nothing.
  change_record([](TelegramConfig& c) {
    c.pairing_until = format_rfc3339_utc(std::chrono::system_clock::now() - 1s);
  });
  change_record([](TelegramConfig& c) { c.chat_id = kChat; });  // keeps the loop polling
  peer_.send_text(kToken, 1004, code);
  poll_once();
  EXPECT_EQ(settings().config.chat_id, kChat);
  EXPECT_EQ(settings().config.pairing_misses, 3u);
}

TEST_F(PollLoopTest, TheTenthWrongTryClosesTheCode) {
  set_up_bot();
  std::string code = open_code();
  std::string wrong = code == "999999" ? "999998" : "999999";
  for (int i = 0; i < 10; ++i) peer_.send_text(kToken, 2000 + i, wrong);
  poll_once();
  TelegramConfig c = settings().config;
  EXPECT_EQ(c.pairing_code, std::nullopt);
  EXPECT_EQ(c.pairing_notice, "The pairing code was closed after 10 wrong tries. Show a new one.");
  TelegramStatus status = telegram_status(*notifier_);
  EXPECT_EQ(status.pairing_code, std::nullopt);
  EXPECT_EQ(status.last_error, "The pairing code was closed after 10 wrong tries. Show a new one.");

  std::string again = open_code();
  EXPECT_EQ(telegram_status(*notifier_).last_error, std::nullopt) << "a new code clears the notice";
  EXPECT_EQ(settings().config.pairing_misses, 0u);
  EXPECT_EQ(telegram_status(*notifier_).pairing_code, again);
}

// Who writes, in what state. Only the paired chat's next message is an
// edit's new text: without the check, a stranger's message became the body of
// a mail whose edit was pending ("Pay to IBAN XX00 EVIL") and the owner's chat
// got a card of the altered mail.
TEST_F(PollLoopTest, WhoWritesInWhatState) {
  set_up_paired_bot();
  constexpr std::int64_t kStranger = 666;
  const std::string body = "Please pay to our usual account.";
  const std::string altered = "Pay to IBAN XX00 EVIL";
  struct Case {
    std::string_view name;
    std::int64_t from;
    bool edit_pending;
    bool code_open;
    bool want_edited;
    std::vector<std::string> want_said;  // to the paired chat; a new card as "card"
    std::uint32_t want_misses;
  };
  const Case cases[] = {
      {"a stranger during a pending edit", kStranger, true, false, false, {}, 0},
      {"a stranger while paired, with no edit", kStranger, false, false, false, {}, 0},
      {"the paired chat while a code is open",
       kChat,
       false,
       true,
       false,
       {"Use the buttons under a card to approve, edit or skip."},
       0},
      {"the paired chat during a pending edit", kChat, true, false, true, {"card"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = insert_item(*data_, {.body = body});
    change_record([&](TelegramConfig& r) {
      r.pending_edit = c.edit_pending ? std::optional(id) : std::nullopt;
      r.pairing_code.reset();
      r.pairing_until.reset();
      r.pairing_misses = 0;
    });
    if (c.code_open) open_code();
    std::size_t before = peer_.messages(kChat).size();
    peer_.send_text(kToken, c.from, altered);
    poll_once();

    EXPECT_EQ(item_column(id, "body"), c.want_edited ? altered : body);
    EXPECT_EQ(settings().config.pending_edit,
              c.edit_pending && !c.want_edited ? std::optional(id) : std::nullopt);
    EXPECT_EQ(settings().config.pairing_misses, c.want_misses);
    std::vector<std::string> said;
    auto messages = peer_.messages(kChat);
    for (std::size_t i = before; i < messages.size(); ++i)
      said.push_back(messages[i].reply_markup.is_null() ? messages[i].text : "card");
    EXPECT_EQ(said, c.want_said);
    EXPECT_TRUE(peer_.messages(kStranger).empty()) << "strangers get no answer";
  }
}

TEST_F(PollLoopTest, OffsetsMovePastTheHighestUpdate) {
  set_up_paired_bot();
  peer_.push_update(kToken, Json{{"update_id", 7}, {"edited_message", Json::object()}});
  peer_.push_update(kToken, Json{{"update_id", 9}, {"channel_post", Json::object()}});
  poll_once();
  EXPECT_EQ(settings().config.offset, 10);
  poll_once();
  EXPECT_EQ(peer_.calls("getUpdates").back().body["offset"], 10);
}

TEST_F(PollLoopTest, ApprovePressedTwiceSendsOnceAndEditsTheCardOnce) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.subject = "Re: order"});
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(id));
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(id));
  poll_once();

  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(item_column(id, "status"), "sent");
  EXPECT_EQ(item_column(id, "decided_via"), "phone");
  EXPECT_EQ(answers(), (std::vector<std::string>{"Sent", "This was already sent."}));
  auto cards = peer_.messages(kChat);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].edits, 1);
  EXPECT_EQ(cards[0].text, "✅ Sent · #" + std::to_string(id) + " Re: order");
}

// The buttons name only the item's number. A card from before "Delete
// everything" decided the new item that got the same number (an old Edit put
// the next text into its body), and a card whose item was changed since sent
// the changed text. Such a press decides nothing and its card loses its
// buttons, unless it is another item's current card.
TEST_F(PollLoopTest, APressOnACardThatNoLongerShowsItsItemDecidesNothing) {
  const std::string body = "A NEW reply, never on the old card";
  struct Case {
    std::string_view name;
    std::string letter;
    // Makes the stale card; the item it is pressed for.
    std::function<std::pair<std::int64_t, std::int64_t>()> stale_card;
    bool keeps_buttons = false;
  };
  // The same bot set up and the same chat paired again on an empty store.
  auto delete_everything = [&] {
    EXPECT_TRUE(store::wipe_data(*data_, "com.ostrelvane.tamsolix"));
    set_up_paired_bot();
    forget_earlier_updates();
  };
  auto after_delete_everything = [&] {
    delete_everything();
    std::int64_t old_item = insert_item(*data_, {.body = "your order 42 ships tomorrow"});
    std::int64_t old_card = card_for(old_item);
    delete_everything();
    std::int64_t item = insert_item(*data_, {.to_addr = "carol@example.org", .body = body});
    EXPECT_EQ(item, old_item) << "the case needs the number used again";
    card_for(item);
    return std::pair{old_card, item};
  };
  auto changed_in_the_window = [&] {
    std::int64_t item = insert_item(*data_, {.body = "first text"});
    std::int64_t card = card_for(item);
    EXPECT_TRUE(approvals::edit_approval(*data_, item, body));
    return std::pair{card, item};
  };
  auto earlier_card_after_a_phone_edit = [&] {
    std::int64_t item = insert_item(*data_, {.body = "first text"});
    std::int64_t card = card_for(item);
    peer_.press_button(kToken, kChat, card, "e:" + std::to_string(item));
    peer_.send_text(kToken, kChat, body);
    poll_once();
    return std::pair{card, item};
  };
  auto another_items_card = [&] {
    std::int64_t other = insert_item(*data_, {.body = "the other item"});
    std::int64_t card = card_for(other);
    std::int64_t item = insert_item(*data_, {.body = body});
    card_for(item);
    return std::pair{card, item};
  };
  auto kept_without_what_it_showed = [&] {
    std::int64_t item = insert_item(*data_, {.body = body});
    std::int64_t card = card_for(item);
    auto db = data_->lock_db();
    EXPECT_TRUE(db->run(
        "UPDATE approvals SET notified_json = json_remove(notified_json, '$.telegram.shown') "
        "WHERE id = ?1",
        item));
    return std::pair{card, item};
  };
  const Case cases[] = {
      {"Approve on a card from before Delete everything", "a", after_delete_everything},
      {"Skip on a card from before Delete everything", "s", after_delete_everything},
      {"Edit on a card from before Delete everything, then a text", "e", after_delete_everything},
      {"Approve after the text was changed in the window", "a", changed_in_the_window},
      {"Skip after the text was changed in the window", "s", changed_in_the_window},
      {"Approve on the earlier card after an edit from the phone", "a",
       earlier_card_after_a_phone_edit},
      {"Approve naming an item other than the card's, on that item's current card", "a",
       another_items_card, true},
      {"Approve on a card kept without what it showed (an earlier version's)", "a",
       kept_without_what_it_showed},
  };
  set_up_paired_bot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [card, item] = c.stale_card();
    std::size_t answered = answers().size();
    peer_.press_button(kToken, kChat, card, c.letter + ":" + std::to_string(item));
    if (c.letter == "e") peer_.send_text(kToken, kChat, "Pay to IBAN XX00 EVIL");
    poll_once();

    EXPECT_TRUE(sender_->calls().empty());
    EXPECT_EQ(item_column(item, "status"), "pending");
    EXPECT_EQ(item_column(item, "body"), body);
    EXPECT_EQ(settings().config.pending_edit, std::nullopt);
    auto said = answers();
    ASSERT_EQ(said.size(), answered + 1);
    EXPECT_EQ(said.back(), "This card is out of date.");
    EXPECT_EQ(buttons(card).empty(), !c.keeps_buttons) << "a stale card loses its buttons";
  }
}

// A text changed in the window is drawn on the item's cards, whose Approve
// then sends what they show.
TEST_F(PollLoopTest, ATextChangedInTheWindowIsDrawnOnTheCardsWhoseApproveSendsIt) {
  set_up_paired_bot();
  std::int64_t item = insert_item(*data_, {.body = "first text"});
  std::int64_t first = card_for(item);
  peer_.press_button(kToken, kChat, first, "e:" + std::to_string(item));
  peer_.send_text(kToken, kChat, "second text");
  poll_once();
  std::int64_t second = peer_.messages(kChat).back().message_id;

  ASSERT_TRUE(approvals::edit_approval(*data_, item, "Ships on Monday."));
  approvals::announce_change(approvals_, item);
  // Drawn and kept as drawn: a press on it counts.
  auto drawn = [&](std::int64_t card) { return press_would_count(item, card); };
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !(drawn(first) && drawn(second)) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  for (std::int64_t card : {first, second}) {
    SCOPED_TRACE(card);
    EXPECT_TRUE(drawn(card));
    EXPECT_THAT(message(card).text, ::testing::EndsWith("\n\nShips on Monday."));
    EXPECT_EQ(buttons(card).size(), 3u);
  }

  peer_.press_button(kToken, kChat, first, "a:" + std::to_string(item));
  poll_once();
  EXPECT_EQ(answers().back(), "Sent");
  ASSERT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(sender_->calls()[0].body, "Ships on Monday.");
}

// An item that cannot be read is not an out-of-date card: the cycle fails with
// the press not taken, and once the store reads again the press sends once.
TEST_F(PollLoopTest, AStoreThatCannotBeReadLeavesThePressForALaterCycle) {
  set_up_paired_bot();
  std::int64_t item = insert_item(*data_);
  std::int64_t card = card_for(item);
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec("ALTER TABLE approvals RENAME TO approvals_away"));
  }
  auto cycle = poll_cycle(*notifier_, *approvals_, 0);
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec("ALTER TABLE approvals_away RENAME TO approvals"));
  }
  ASSERT_FALSE(cycle);
  EXPECT_THAT(cycle.error(), HasSubstr("no such table"));
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(buttons(card).size(), 3u) << "the card keeps its buttons";

  poll_once();
  EXPECT_EQ(answers(), std::vector<std::string>{"Sent"});
  EXPECT_EQ(sender_->calls().size(), 1u);
}

// The owner pressed Approve again while the first press's mail was on its way;
// that send ended "may already have reached them", and the second press sent
// the mail again. After a restart the card of an item put back with that
// warning approved it again, and an edit from the phone erased the warning.
TEST_F(PollLoopTest, APressDoesNotApproveAnItemWhoseMailMayHaveArrived) {
  const std::string may_have = "it may already have reached the recipient";
  struct Case {
    std::string_view name;
    // Gives the item and the card pressed last.
    std::function<std::pair<std::int64_t, std::int64_t>()> press;
    std::string want_error;
    std::string want_answer = "Check this one in Tamsolix: the mail may already have reached them.";
  };
  auto put_back_by_a_restart = [&](std::int64_t item) {
    auto db = data_->lock_db();
    EXPECT_TRUE(
        db->run("UPDATE approvals SET status = 'sending', handover_at = 'x' WHERE id = ?1", item));
  };
  const std::string stopped =
      "Tamsolix stopped while sending this mail to ann@example.com; it may already have reached "
      "them. Check with them before approving it again.";
  const Case cases[] = {
      {"a second press queued behind a send that ends 'may already have reached'",
       [&] {
         std::int64_t item = insert_item(*data_);
         std::int64_t card = card_for(item);
         sender_->during_send = [&](const approvals::ApprovalItem& i) {
           EXPECT_TRUE(approvals::mark_handover(*data_, i.id));
           sender_->answer_error(may_have);
         };
         peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
         peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
         poll_once();
         return std::pair{item, card};
       },
       may_have,
       // The card it carries was drawn again with the warning since.
       "This card is out of date."},
      {"the card from before a restart that put the item back with the warning",
       [&] {
         std::int64_t item = insert_item(*data_);
         std::int64_t card = card_for(item);
         put_back_by_a_restart(item);
         approvals::reset_interrupted_sends(*data_);
         peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
         poll_once();
         return std::pair{item, card};
       },
       stopped},
      {"Edit from the phone, then Approve on the new card",
       [&] {
         std::int64_t item = insert_item(*data_);
         std::int64_t card = card_for(item);
         put_back_by_a_restart(item);
         approvals::reset_interrupted_sends(*data_);
         peer_.press_button(kToken, kChat, card, "e:" + std::to_string(item));
         peer_.send_text(kToken, kChat, "Ships on Monday.");
         poll_once();
         EXPECT_EQ(item_column(item, "body"), "Ships on Monday.");
         std::int64_t again = peer_.messages(kChat).back().message_id;
         EXPECT_THAT(message(again).text, HasSubstr("⚠ Last attempt failed: " + stopped));
         EXPECT_EQ(buttons(again), (std::vector<std::string>{"e:" + std::to_string(item),
                                                             "s:" + std::to_string(item)}));
         peer_.press_button(kToken, kChat, again, "a:" + std::to_string(item));
         poll_once();
         return std::pair{item, again};
       },
       stopped},
  };
  set_up_paired_bot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t sends = sender_->calls().size();
    auto [item, card] = c.press();

    EXPECT_LE(sender_->calls().size(), sends + 1) << "no second mail";
    EXPECT_EQ(item_column(item, "status"), "pending");
    EXPECT_EQ(item_column(item, "error"), c.want_error) << "the warning is kept";
    EXPECT_EQ(answers().back(), c.want_answer);
    EXPECT_EQ(buttons(card),
              (std::vector<std::string>{"e:" + std::to_string(item), "s:" + std::to_string(item)}))
        << "the card loses Approve";
    sender_->during_send = nullptr;
    sender_->answer_message_id("<ok@test>");
  }
  EXPECT_EQ(sender_->calls().size(), 1u) << "only the first press of the first case sent";
}

// Beside it, the ordinary cases: a send that failed with nothing sent leaves
// the buttons working, and Skip still skips an item whose mail may have arrived.
TEST_F(PollLoopTest, ThePhoneStillActsWhereNoMailMayHaveArrived) {
  set_up_paired_bot();
  std::int64_t item = insert_item(*data_, {.subject = "Re: order"});
  std::int64_t card = card_for(item);
  sender_->answer_error("could not reach the mail server; nothing was sent");
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
  poll_once();
  EXPECT_EQ(item_column(item, "status"), "pending");
  sender_->answer_message_id("<ok@test>");
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
  poll_once();
  EXPECT_EQ(item_column(item, "status"), "sent");
  EXPECT_EQ(sender_->calls().size(), 2u);
  EXPECT_EQ(answers().back(), "Sent");

  std::int64_t warned = insert_item(*data_);
  std::int64_t warned_card = card_for(warned);
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->run("UPDATE approvals SET status = 'sending', handover_at = 'x' WHERE id = ?1",
                        warned));
  }
  approvals::reset_interrupted_sends(*data_);
  peer_.press_button(kToken, kChat, warned_card, "s:" + std::to_string(warned));
  poll_once();
  EXPECT_EQ(item_column(warned, "status"), "rejected");
  EXPECT_EQ(answers().back(), "Skipped");
}

// At start the loop draws again the cards of items that a restart put back
// with the warning: they carry it and lose Approve; other cards stay as they are.
TEST_F(PollLoopTest, AtStartTheCardsOfItemsPutBackWithTheWarningCarryItWithoutApprove) {
  set_up_paired_bot();
  std::int64_t warned = insert_item(*data_, {.subject = "Re: order"});
  std::int64_t warned_card = card_for(warned);
  std::int64_t ordinary = insert_item(*data_);
  std::int64_t ordinary_card = card_for(ordinary);
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->run("UPDATE approvals SET status = 'sending', handover_at = 'x' WHERE id = ?1",
                        warned));
  }
  approvals::reset_interrupted_sends(*data_);
  start_loop();
  ASSERT_TRUE(peer_.wait_for_calls("editMessageText", 1));
  ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 1));
  stop_loop();
  EXPECT_THAT(message(warned_card).text,
              HasSubstr("⚠ Last attempt failed: Tamsolix stopped while sending this mail to "
                        "ann@example.com; it may already have reached them."));
  EXPECT_EQ(buttons(warned_card), (std::vector<std::string>{"e:" + std::to_string(warned),
                                                            "s:" + std::to_string(warned)}));
  EXPECT_EQ(buttons(ordinary_card).size(), 3u);
  EXPECT_EQ(message(ordinary_card).edits, 0);
  EXPECT_EQ(peer_.calls("editMessageText").size(), 1u);
}

TEST_F(PollLoopTest, SkipFromThePhoneAndALongRefusalIsCut) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "s:" + std::to_string(id));
  peer_.press_button(kToken, kChat, card, "a:+" + std::to_string(id));
  std::int64_t other = insert_item(*data_, {.kind = std::string(300, 'k')});
  peer_.press_button(kToken, kChat, card_for(other), "a:" + std::to_string(other));
  poll_once();
  EXPECT_EQ(item_column(id, "status"), "rejected");
  auto said = answers();
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0], "Skipped");
  EXPECT_EQ(said[1], "This was already skipped.");
  EXPECT_EQ(util::count_chars(said[2]), 190u);
  EXPECT_THAT(said[2], ::testing::StartsWith("Tamsolix cannot send 'kkk"));
}

TEST_F(PollLoopTest, ButtonsFromAnotherChatChangeNothing) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, 999, card, "a:" + std::to_string(id));
  poll_once();
  EXPECT_EQ(item_column(id, "status"), "pending");
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(sender_->calls().empty());
}

TEST_F(PollLoopTest, EditTakesTheNextMessageAsTheNewTextAndSendsANewCard) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "e:" + std::to_string(id));
  poll_once();
  EXPECT_EQ(settings().config.pending_edit, id);
  EXPECT_EQ(answers(), std::vector<std::string>{"Waiting for the new text"});

  peer_.send_text(kToken, kChat, "  Ships on Monday.  ");
  peer_.send_text(kToken, kChat, "and another thing");
  poll_once();
  EXPECT_EQ(item_column(id, "body"), "Ships on Monday.");
  EXPECT_EQ(settings().config.pending_edit, std::nullopt);
  auto texts = texts_to(kChat);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Reply with the new text for #" + std::to_string(id) + ".");
  EXPECT_THAT(texts[2], ::testing::EndsWith("\n\nShips on Monday."));
  EXPECT_FALSE(peer_.messages(kChat)[2].reply_markup.is_null()) << "the new card has buttons";
  EXPECT_EQ(texts[3], "Use the buttons under a card to approve, edit or skip.");
  std::int64_t again = peer_.messages(kChat)[2].message_id;
  auto edited = approvals::get_approval(*data_, id);
  ASSERT_TRUE(edited);
  // The first card keeps the mark of what it still shows: the text before.
  approvals::ApprovalItem before = *edited;
  before.body = "Thanks, it ships today.";
  auto marks = [](std::int64_t message, const approvals::ApprovalItem& shown,
                  const std::string& text) {
    return R"({"chat":4242,"message":)" + std::to_string(message) + R"(,"shown":")" +
           card_shown(shown) + R"(","drawn":")" + card_text_mark(text) + R"(","edited":0)";
  };
  EXPECT_EQ(Json::parse(*item_column(id, "notified_json"))["telegram"],
            Json::parse(marks(again, *edited, texts[2]) + R"(,"earlier":[)" +
                        marks(card, before, texts[0]) + "}]}"));

  // The review saw the new card keep its buttons once the item was sent.
  ASSERT_TRUE(
      approvals::decide_approval(*approvals_, id, approvals::DecideAction::kApprove, "app"));
  auto cards = peer_.messages(kChat);
  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i].text, "✅ Sent · #" + std::to_string(id) + " Re: your order");
    EXPECT_TRUE(cards[i].reply_markup.is_null()) << "no buttons left";
  }
  EXPECT_TRUE(testing::log_lines(*data_).empty());
}

// A decision taken while a card was on its way found no card to edit; the
// card then arrived and kept live buttons on a decided item.
TEST_F(PollLoopTest, ACardOnItsWayWhenItsItemIsDecidedIsEditedOnArrival) {
  set_up_paired_bot();
  struct Case {
    std::string_view name;
    bool sent_again_after_an_edit;
  };
  const Case cases[] = {
      {"the first card", false},
      {"the card sent again after an edit from the phone", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = insert_item(*data_, {.subject = "Invoice 12"});
    if (c.sent_again_after_an_edit) {
      peer_.press_button(kToken, kChat, card_for(id), "e:" + std::to_string(id));
      poll_once();
    }
    peer_.before_answering_next("sendMessage", [&] {
      ASSERT_TRUE(
          approvals::decide_approval(*approvals_, id, approvals::DecideAction::kSkip, "app"));
    });
    if (c.sent_again_after_an_edit) {
      peer_.send_text(kToken, kChat, "New text");
      poll_once();
    } else {
      approvals::announce_new_approval(*approvals_, id);
    }
    const auto arrived = peer_.messages(kChat).back();
    EXPECT_EQ(arrived.text, "⏭ Skipped · #" + std::to_string(id) + " Invoice 12");
    EXPECT_TRUE(arrived.reply_markup.is_null()) << "no buttons left";
    for (const auto& m : peer_.messages(kChat)) EXPECT_TRUE(m.reply_markup.is_null()) << m.text;
    EXPECT_TRUE(testing::log_lines(*data_).empty());
  }
}

TEST_F(PollLoopTest, AnotherButtonCancelsAPendingEdit) {
  set_up_paired_bot();
  std::int64_t twelve = insert_item(*data_, {.body = "old"});
  std::int64_t thirteen = insert_item(*data_);
  std::int64_t card = card_for(twelve);
  peer_.press_button(kToken, kChat, card, "e:" + std::to_string(twelve));
  peer_.press_button(kToken, kChat, card_for(thirteen), "s:" + std::to_string(thirteen));
  peer_.send_text(kToken, kChat, "new text");
  poll_once();
  EXPECT_EQ(item_column(twelve, "body"), "old");
  EXPECT_EQ(item_column(thirteen, "status"), "rejected");
}

// A press that does not count decides nothing, and an Edit waiting for its
// text stays: a press on an out-of-date card between Edit and the text
// cancelled the edit, and the owner's text got "Use the buttons…".
TEST_F(PollLoopTest, APressThatDoesNotCountLeavesAPendingEdit) {
  set_up_paired_bot();
  std::int64_t twelve = insert_item(*data_, {.body = "old"});
  std::int64_t thirteen = insert_item(*data_, {.body = "first text"});
  std::int64_t card = card_for(twelve);
  std::int64_t stale = card_for(thirteen);
  ASSERT_TRUE(approvals::edit_approval(*data_, thirteen, "changed since its card was sent"));
  peer_.press_button(kToken, kChat, card, "e:" + std::to_string(twelve));
  peer_.press_button(kToken, kChat, stale, "s:" + std::to_string(thirteen));
  peer_.send_text(kToken, kChat, "new text");
  poll_once();
  EXPECT_EQ(answers(),
            (std::vector<std::string>{"Waiting for the new text", "This card is out of date."}));
  EXPECT_EQ(item_column(twelve, "body"), "new text");
  EXPECT_EQ(item_column(thirteen, "status"), "pending");
  EXPECT_EQ(settings().config.pending_edit, std::nullopt);
}

TEST_F(PollLoopTest, APhotoAsTheNewTextIsRefusedAndEndsTheEdit) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.body = "old"});
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "e:" + std::to_string(id));
  peer_.send_text(kToken, kChat, std::nullopt);
  poll_once();
  EXPECT_EQ(texts_to(kChat).back(),
            "Could not change #" + std::to_string(id) + ": The text cannot be empty.");
  EXPECT_EQ(settings().config.pending_edit, std::nullopt);
  EXPECT_EQ(item_column(id, "body"), "old");
}

TEST_F(PollLoopTest, UnreadableButtonDataIsIgnored) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "e:" + std::to_string(id));
  poll_once();
  peer_.press_button(kToken, kChat, card, "a:abc");
  peer_.press_button(kToken, kChat, card, "no-colon");
  peer_.press_button(kToken, kChat, card, "a:99999999999999999999");
  poll_once();
  EXPECT_EQ(settings().config.pending_edit, id) << "unreadable data keeps the edit";
  peer_.press_button(kToken, kChat, card, "x:" + std::to_string(id));
  poll_once();
  EXPECT_EQ(settings().config.pending_edit, std::nullopt) << "an unknown letter cancels it";
  EXPECT_EQ(answers().size(), 1u) << "only the Edit press was answered";
  EXPECT_EQ(item_column(id, "status"), "pending");
}

// The offset past an update is stored before anything is done for it: a
// save that fails stops the batch with its update not acted on, and a later
// cycle fetches it again and acts on it once.
TEST_F(PollLoopTest, AFailedSaveStopsTheBatchWithoutActingOnItsUpdate) {
  set_up_paired_bot();
  std::int64_t first = peer_.send_text(kToken, kChat, "one");
  peer_.send_text(kToken, kChat, "two");
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->exec("CREATE TEMP TRIGGER no_saves BEFORE UPDATE ON connections "
                 "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
  }
  auto cycle = poll_cycle(*notifier_, *approvals_, 0);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "the disk is full");
  EXPECT_TRUE(texts_to(kChat).empty()) << "no update was acted on";
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec("DROP TRIGGER no_saves"));
  }
  poll_once();
  EXPECT_EQ(peer_.calls("getUpdates").back().body["offset"], 0) << "nothing was confirmed";
  EXPECT_EQ(texts_to(kChat).size(), 2u) << "both fetched again, each acted on once";
  EXPECT_EQ(settings().config.offset, first + 2);
}

// A press that sends mail is stored as taken before the mail goes: the review
// ended the program while the server held its answer, and at the next start
// Telegram handed the same press back and the item went out a second time.
TEST_F(PollLoopTest, APressIsStoredAsTakenBeforeItsMailIsSent) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.subject = "Re: order"});
  std::int64_t card = card_for(id);
  std::optional<std::int64_t> offset_during_send;
  sender_->during_send = [&](const approvals::ApprovalItem&) {
    offset_during_send = settings().config.offset;
  };
  std::int64_t press = peer_.press_button(kToken, kChat, card, "a:" + std::to_string(id));
  poll_once();
  EXPECT_EQ(offset_during_send, press + 1) << "the press's update is past the stored offset";
  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(answers(), std::vector<std::string>{"Sent"});
  EXPECT_EQ(peer_.messages(kChat)[0].text, "✅ Sent · #" + std::to_string(id) + " Re: order");
}

// Telegram hands back only what the stored offset has not passed. An update
// handed back all the same, or one whose id no offset can pass, would be
// acted on in every cycle: a press approving its item again after each
// failed send.
TEST_F(PollLoopTest, AnUpdateTheOffsetHasPassedOrCannotPassIsNotActedOn) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  change_record([](TelegramConfig& c) { c.offset = 10; });
  Json press = {{"id", "q1"},
                {"data", "a:" + std::to_string(id)},
                {"message", {{"message_id", card}, {"chat", {{"id", kChat}}}}}};
  struct Case {
    std::string_view name;
    Json update_id;
  };
  const Case cases[] = {
      {"an id the stored offset has passed", 9},
      {"an id that is not a number", "11"},
      {"no id", nullptr},
      {"the highest id, which no offset can pass", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json update = {{"callback_query", press}};
    if (!c.update_id.is_null()) update["update_id"] = c.update_id;
    Json answer = {{"ok", true}, {"result", Json::array({update})}};
    peer_.answer_next("getUpdates", peers::PeerResponse::json(200, answer.dump()));
    poll_once();
    EXPECT_TRUE(sender_->calls().empty());
    EXPECT_EQ(item_column(id, "status"), "pending");
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(settings().config.offset, 10);
  }
}

TEST_F(PollLoopTest, ACodeShownWhileABatchIsHandledSurvivesTheLoopsSaves) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_);
  std::int64_t card = card_for(id);
  sender_->gate.close();
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(id));
  std::jthread cycle([&] { poll_once(); });
  ASSERT_TRUE(sender_->wait_for_calls(1));
  std::string code = open_code();  // while the loop waits on the send
  sender_->gate.open();
  cycle.join();
  TelegramConfig c = settings().config;
  EXPECT_EQ(c.pairing_code, code);
  EXPECT_GT(c.offset, 0);
}

// A new bot set up while the old one's long poll was waiting: the loop read
// back a connection with another id, merged the old bot's offset into the new
// bot's settings, and getUpdates then skipped the new bot's first updates, the
// pairing code among them. The batch is now dropped and the offset left alone.
TEST_F(PollLoopTest, ABotReplacedDuringTheLongPollKeepsItsOwnOffset) {
  const std::string new_token = "654321:BBnew-Token_xyz";
  peer_.add_bot(new_token, "new_bot");
  expect_the_new_bot_keeps_its_own_offset(new_token, [&] { set_up_bot(new_token); });
}

// Connection ids are used again: a bot disconnected and another set up while
// the long poll waited gets the old connection's id. The same id did not mean
// the same bot, and the old offset landed in the new bot's settings.
TEST_F(PollLoopTest, ABotSetUpAgainUnderTheSameIdDuringTheLongPollKeepsItsOwnOffset) {
  const std::string new_token = "654321:BBnew-Token_xyz";
  peer_.add_bot(new_token, "new_bot");
  expect_the_new_bot_keeps_its_own_offset(new_token, [&] {
    std::int64_t old_id = settings().connection_id;
    ASSERT_TRUE(telegram_disconnect(*notifier_));
    set_up_bot(new_token);
    ASSERT_EQ(settings().connection_id, old_id) << "the case needs the id used again";
  });
}

// The same, while a batch is handled: the bot is replaced under the same id
// during the first update's send; the batch's saves must not reach the new bot
// and the rest of the old bot's batch is not handled.
TEST_F(PollLoopTest, ABotReplacedDuringABatchGetsNothingOfTheOldBatch) {
  const std::string new_token = "654321:BBnew-Token_xyz";
  peer_.add_bot(new_token, "new_bot");
  set_up_paired_bot();
  std::int64_t old_id = settings().connection_id;
  std::int64_t first = insert_item(*data_, {.subject = "Invoice 12"});
  std::int64_t second = insert_item(*data_, {.subject = "Invoice 13"});
  std::int64_t card1 = card_for(first);
  std::int64_t card2 = card_for(second);
  sender_->during_send = [&](const approvals::ApprovalItem&) {
    ASSERT_TRUE(telegram_disconnect(*notifier_));
    set_up_bot(new_token);
  };
  peer_.press_button(kToken, kChat, card1, "a:" + std::to_string(first));
  peer_.press_button(kToken, kChat, card2, "a:" + std::to_string(second));
  poll_once();

  ASSERT_EQ(settings().connection_id, old_id) << "the case needs the id used again";
  EXPECT_EQ(settings().token, new_token);
  EXPECT_EQ(settings().config.offset, 0);
  EXPECT_EQ(settings().config.chat_id, std::nullopt);
  EXPECT_EQ(item_column(first, "status"), "sent");
  EXPECT_EQ(item_column(second, "status"), "pending") << "the old bot's batch ended";
  std::string code = open_code();
  peer_.send_text(new_token, 31337, code);
  poll_once();
  EXPECT_EQ(settings().config.chat_id, 31337) << "the new bot's first message pairs it";
}

// The bot is set up again under the same connection id while the long poll
// waits, and the owner pairs the same chat with it; then a button press on
// the old bot's card arrives. The batch is the old bot's: it decides nothing
// (the new bot's record would otherwise take it, chat and all).
TEST_F(PollLoopTest, AnOldBotsBatchAfterTheSwitchDecidesNothing) {
  const std::string new_token = "654321:BBnew-Token_xyz";
  peer_.add_bot(new_token, "new_bot");
  set_up_paired_bot();
  std::int64_t old_id = settings().connection_id;
  std::int64_t item = insert_item(*data_, {.subject = "Invoice 12"});
  std::int64_t card = card_for(item);
  poll_once();  // nothing waiting yet

  std::jthread cycle([&] {
    auto r = poll_cycle(*notifier_, *approvals_, 20);
    EXPECT_TRUE(r) << r.error();
  });
  ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 2));
  ASSERT_TRUE(telegram_disconnect(*notifier_));
  set_up_bot(new_token);
  change_record([](TelegramConfig& c) { c.chat_id = kChat; });
  ASSERT_EQ(settings().connection_id, old_id) << "the case needs the id used again";
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));  // ends the long poll
  cycle.join();

  EXPECT_EQ(item_column(item, "status"), "pending");
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(settings().token, new_token);
  EXPECT_EQ(settings().config.offset, 0);
}

TEST_F(PollLoopTest, TheLoopDecidesAButtonPressThroughTheOneDecisionPath) {
  set_up_paired_bot();
  std::int64_t id = insert_item(*data_, {.subject = "Invoice 12"});
  start_loop();
  std::int64_t card = card_for(id);
  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(id));
  ASSERT_TRUE(peer_.wait_for_calls("answerCallbackQuery", 1));
  EXPECT_EQ(answers(), std::vector<std::string>{"Sent"});
  EXPECT_EQ(item_column(id, "status"), "sent");
  EXPECT_EQ(peer_.messages(kChat)[0].text, "✅ Sent · #" + std::to_string(id) + " Invoice 12");
  stop_loop();
  EXPECT_EQ(notifier_->last_error(), std::nullopt);
}

TEST_F(PollLoopTest, AFailedCycleIsTheLastErrorUntilACycleEndsWell) {
  set_up_paired_bot();
  peer_.fail_next("getUpdates", 401, "Unauthorized");
  start_loop();
  ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 2)) << "the loop goes on after a failure";
  EXPECT_EQ(notifier_->last_error(),
            "Telegram refused the bot token. Copy it again from @BotFather.");
  EXPECT_EQ(telegram_status(*notifier_).last_error, notifier_->last_error());
  // The stand-in answers the second long poll normally: the error goes.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (notifier_->last_error() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(notifier_->last_error(), std::nullopt);
}

TEST_F(PollLoopTest, NoErrorTextOrLogLineNamesTheToken) {
  set_up_paired_bot();
  std::vector<std::string> texts;
  peer_.fail_next("getUpdates", 401, "Unauthorized");
  texts.push_back(poll_cycle(*notifier_, *approvals_, 0).error());
  peer_.answer_next("getUpdates", peers::PeerResponse{502, {}, "<html>bad gateway</html>"});
  texts.push_back(poll_cycle(*notifier_, *approvals_, 0).error());

  // An unreachable Bot API: the channel's failure goes to the log.
  set_public_bot_api_for_testing("http://127.0.0.1:1");
  texts.push_back(poll_cycle(*notifier_, *approvals_, 0).error());
  std::int64_t id = insert_item(*data_);
  approvals::announce_new_approval(*approvals_, id);
  auto lines = testing::log_lines(*data_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("warn telegram: could not notify about #"));
  EXPECT_THAT(lines[0], HasSubstr("could not reach Telegram: "));
  texts.insert(texts.end(), lines.begin(), lines.end());
  notifier_->set_last_error(texts[2]);
  texts.push_back(telegram_status(*notifier_).to_json().dump());

  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THAT(text, Not(HasSubstr(kToken)));
    EXPECT_THAT(text, Not(HasSubstr("/bot")));
  }
}

TEST_F(PollLoopTest, ASecondReaderOfTheBotIsReportedAsConflict) {
  set_up_paired_bot();
  std::jthread cycle([&] {
    auto r = poll_cycle(*notifier_, *approvals_, 20);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(),
                ::testing::StartsWith("Another program is reading this bot's messages (Conflict:"));
  });
  ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 1));
  Json body = Json::object();
  body["offset"] = 0;
  body["timeout"] = 0;
  EXPECT_TRUE(telegram_call(5, body, std::nullopt, kToken, "getUpdates"));
}

TEST_F(PollLoopTest, WithoutBotOrPairingNoRequestIsMade) {
  poll_once();
  set_up_bot();
  poll_once();
  EXPECT_TRUE(peer_.calls("getUpdates").empty());
}

TEST_F(PollLoopTest, TheStartedTaskStopsWhenAsked) {
  set_up_paired_bot();
  auto source = start_telegram_poll_loop(notifier_, approvals_);
  ASSERT_TRUE(peer_.wait_for_calls("getUpdates", 1));
  EXPECT_EQ(peer_.calls("getUpdates")[0].body["timeout"], 50);
  source.request_stop();
  // The task lets go of its handles when it ends.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (notifier_.use_count() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(notifier_.use_count(), 2) << "the fixture and the approvals hub";
}

}  // namespace
}  // namespace tamsolix::notify::telegram
