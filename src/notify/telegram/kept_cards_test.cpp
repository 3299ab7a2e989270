// A press counts only on a card whose last draw shows the item as it is, and
// every card the channel draws is marked so: the Telegram stand-in, the poll
// loop and the one decision path, with presses as the chat sends them.

#include "notify/telegram/kept_cards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "approvals/startup.h"
#include "notify/telegram/telegram_fixture_test.h"

namespace tamsolix::notify::telegram {
namespace {

using ::testing::EndsWith;
using testing::insert_item;
using testing::wait_until;
using Hold = peers::TelegramPeer::Hold;
using Drawn = std::pair<std::int64_t, std::int64_t>;  // the item, the card to press

const std::string kOutOfDate = "This card is out of date.";

class KeptCardsTest : public TelegramTest {
 protected:
  void SetUp() override {
    TelegramTest::SetUp();
    set_up_paired_bot();
  }

  Drawn first_card(const std::string& body = "Ships today.") {
    std::int64_t item = insert_item(*data_, {.body = body});
    return {item, card_for(item)};
  }

  // Edit on `card`, then the new text; the new card.
  std::int64_t edit_from_the_phone(std::int64_t item, std::int64_t card, const std::string& text) {
    peer_.press_button(kToken, kChat, card, "e:" + std::to_string(item));
    peer_.send_text(kToken, kChat, text);
    poll_once();
    return peer_.messages(kChat).back().message_id;
  }

  // A text saved in the window; the channel hears of it as on the task the
  // window starts for it.
  void edit_in_the_window(std::int64_t item, const std::string& text) {
    ASSERT_TRUE(approvals::edit_approval(*data_, item, text));
    auto now = approvals::get_approval(*data_, item);
    ASSERT_TRUE(now) << now.error();
    notifier_->notify_changed(*now, {}).ok();
  }

  // A start that found the item being sent after its mail began to go out.
  void put_back_with_the_warning(std::int64_t item) {
    {
      auto db = data_->lock_db();
      ASSERT_TRUE(db->run(
          "UPDATE approvals SET status = 'sending', handover_at = 'x' WHERE id = ?1", item));
    }
    approvals::reset_interrupted_sends(*data_);
  }

  // What an earlier version kept of the item's card: no marks.
  void keep_without_marks(std::int64_t item) {
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->run("UPDATE approvals SET notified_json = "
                "json_remove(notified_json, '$.telegram.shown', '$.telegram.warned') WHERE id = ?1",
                item));
  }

  // The program started again, up to its first poll; with `second_poll`, a
  // message then ends that poll, and `at_first_poll` runs before it.
  void start_again(bool second_poll = false, const std::function<void()>& at_first_poll = {}) {
    build_hub();
    std::size_t polls = peer_.calls("getUpdates").size();
    start_loop();
    ASSERT_TRUE(peer_.wait_for_calls("getUpdates", polls + 1));
    if (at_first_poll) at_first_poll();
    if (second_poll) {
      peer_.push_update(kToken, Json{{"edited_message", Json::object()}});
      ASSERT_TRUE(peer_.wait_for_calls("getUpdates", polls + 2));
    }
    stop_loop();
  }

  bool counts(std::int64_t item, std::int64_t card) {
    auto now = approvals::get_approval(*data_, item);
    return now && is_current_card(*now, kChat, card);
  }

  bool marked(std::int64_t item, std::int64_t card) {
    auto now = approvals::get_approval(*data_, item);
    if (!now) return false;
    for (const KeptCard& c : kept_cards(*now))
      if (c.is(kChat, card)) return c.shown.has_value();
    return false;
  }

  // Presses `letter` on `card`; the answer. A press that sent mail sent the
  // text its card showed when pressed.
  std::string press(const std::string& letter, const Drawn& drawn) {
    auto [item, card] = drawn;
    std::string shown = message(card).text;
    std::size_t answered = answers().size();
    std::size_t sent = sender_->calls().size();
    peer_.press_button(kToken, kChat, card, letter + ":" + std::to_string(item));
    poll_once();
    auto said = answers();
    if (said.size() != answered + 1) {
      ADD_FAILURE() << "the press got no answer";
      return {};
    }
    if (said.back() == "Sent") {
      EXPECT_EQ(sender_->calls().size(), sent + 1);
      EXPECT_THAT(shown, EndsWith("\n\n" + sender_->calls().back().body.value_or("")))
          << "the mail carries the text its card showed";
    } else {
      EXPECT_EQ(sender_->calls().size(), sent) << said.back();
    }
    return said.back();
  }
};

// Each way the channel puts a card in the chat, sending or drawing it again:
// a press on that card counts, and Approve sends the text it shows. Cards
// that an earlier version kept without marks, or whose draw got no answer,
// answered "out of date" though they showed the item exactly; a card drawn
// again after a send that may have arrived kept no mark; a warned card kept
// Edit and Skip after the window's send failed with nothing sent.
TEST_F(KeptCardsTest, EveryCardTheChannelDrawsCountsForAPressAsItShows) {
  struct Case {
    std::string_view name;
    std::function<Drawn()> draw;
    std::string letter;  // "s" where the card rightly offers no Approve
  };
  auto may_have_arrived = [&](std::int64_t item) {
    sender_->during_send = [&](const approvals::ApprovalItem& i) {
      EXPECT_TRUE(approvals::mark_handover(*data_, i.id));
      sender_->answer_error("the connection broke; it may already have reached the recipient");
    };
    EXPECT_FALSE(
        approvals::decide_approval(*approvals_, item, approvals::DecideAction::kApprove, "app"));
    sender_->during_send = nullptr;
    sender_->answer_message_id("<ok@test>");
  };
  auto nothing_sent_from_the_window = [&](std::int64_t item) {
    sender_->answer_error("could not reach the mail server; nothing was sent");
    EXPECT_FALSE(
        approvals::decide_approval(*approvals_, item, approvals::DecideAction::kApprove, "app"));
    sender_->answer_message_id("<ok@test>");
  };
  const Case cases[] = {
      {"the first card", [&] { return first_card(); }, "a"},
      {"the card sent again after an edit from the phone",
       [&] {
         auto [item, card] = first_card();
         return Drawn{item, edit_from_the_phone(item, card, "Ships on Monday.")};
       },
       "a"},
      {"the card sent again after an edit from the phone, the window saving a text meanwhile",
       [&] {
         auto [item, card] = first_card();
         peer_.press_button(kToken, kChat, card, "e:" + std::to_string(item));
         poll_once();
         peer_.before_answering_next("sendMessage", [&, item = item] {
           EXPECT_TRUE(approvals::edit_approval(*data_, item, "Ships on Tuesday."));
         });
         peer_.send_text(kToken, kChat, "Ships on Monday.");
         poll_once();
         return Drawn{item, peer_.messages(kChat).back().message_id};
       },
       "a"},
      {"the earlier card, after an edit from the phone and one in the window",
       [&] {
         auto [item, card] = first_card();
         edit_from_the_phone(item, card, "Ships on Monday.");
         edit_in_the_window(item, "Ships on Tuesday.");
         return Drawn{item, card};
       },
       "a"},
      {"the earlier card, drawn again after a send that may have arrived",
       [&] {
         auto [item, card] = first_card();
         edit_from_the_phone(item, card, "Ships on Monday.");
         may_have_arrived(item);
         return Drawn{item, card};
       },
       "s"},
      {"a card an earlier version kept without marks, after the start",
       [&] {
         auto drawn = first_card();
         keep_without_marks(drawn.first);
         start_again();
         return drawn;
       },
       "a"},
      {"a warned card an earlier version kept without marks, after the start",
       [&] {
         auto drawn = first_card();
         put_back_with_the_warning(drawn.first);
         keep_without_marks(drawn.first);
         start_again();
         return drawn;
       },
       "s"},
      {"a warned card that still offered Approve, after Approve was refused on it",
       [&] {
         auto [item, card] = first_card();
         put_back_with_the_warning(item);
         EXPECT_EQ(press("a", {item, card}),
                   "Check this one in Tamsolix: the mail may already have reached them.");
         return Drawn{item, card};
       },
       "s"},
      {"a warned card, after the window approved it again and nothing was sent",
       [&] {
         auto drawn = first_card();
         put_back_with_the_warning(drawn.first);
         start_again();
         nothing_sent_from_the_window(drawn.first);
         return drawn;
       },
       "a"},
      {"a warned card sent again after an edit from the phone, after the window approved it "
       "again and nothing was sent",
       [&] {
         auto [item, card] = first_card();
         put_back_with_the_warning(item);
         std::int64_t again = edit_from_the_phone(item, card, "Ships on Monday.");
         nothing_sent_from_the_window(item);
         return Drawn{item, again};
       },
       "a"},
      {"a card whose draw at the start got no answer, drawn by the loop later",
       [&] {
         auto drawn = first_card();
         keep_without_marks(drawn.first);
         peer_.answer_next("editMessageText",
                           peers::PeerResponse{502, {}, "<html>bad gateway</html>"});
         start_again(true, [&] {
           EXPECT_FALSE(marked(drawn.first, drawn.second)) << "the first draw got no answer";
         });
         return drawn;
       },
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn drawn = c.draw();
    std::string id = std::to_string(drawn.first);
    std::vector<std::string> want = {"e:" + id, "s:" + id};
    if (c.letter == "a") want.insert(want.begin(), "a:" + id);
    EXPECT_EQ(buttons(drawn.second), want);
    EXPECT_EQ(press(c.letter, drawn), c.letter == "a" ? "Sent" : "Skipped");
  }
}

// Beside the draw that got no answer: one that Telegram refused (the owner
// deleted the card) would be refused again, and is not made in every cycle.
TEST_F(KeptCardsTest, ADrawTelegramRefusedIsNotMadeAgainInEveryCycle) {
  auto [item, card] = first_card();
  keep_without_marks(item);
  peer_.fail_next("editMessageText", 400, "Bad Request: message to edit not found");
  start_again(true);
  EXPECT_EQ(peer_.calls("editMessageText").size(), 1u);
  EXPECT_FALSE(marked(item, card));
}

// A press decides only while its card's last completed draw shows the item as
// it is, checked in one step with the decision: an edit that landed between
// the press and the decision went out, and a card whose draw was refused, or
// followed by a change, counted for the text it did not show.
TEST_F(KeptCardsTest, APressCountsOnlyWhileItsCardsLastDrawShowsTheItem) {
  struct Case {
    std::string_view name;
    std::function<Drawn()> draw;
    std::string letter;
    std::string want;
  };
  // The window saves a text in the moment the press is stored as taken,
  // after the loop looked at the card and before the decision.
  auto changed_before_the_decision = [&] {
    auto drawn = first_card();
    auto db = data_->lock_db();
    EXPECT_TRUE(
        db->exec("CREATE TEMP TRIGGER lands_with_the_press AFTER UPDATE ON connections BEGIN "
                 "UPDATE approvals SET body = 'Changed in the window.' WHERE id = " +
                 std::to_string(drawn.first) + "; END"));
    return drawn;
  };
  // The second card's draw is refused; the first card is drawn.
  auto one_of_two_draws_refused = [&](bool press_refused) {
    auto [item, first] = first_card();
    std::int64_t second = edit_from_the_phone(item, first, "Ships on Monday.");
    peer_.fail_next("editMessageText", 400, "Bad Request: message can't be edited");
    edit_in_the_window(item, "Ships on Tuesday.");
    return Drawn{item, press_refused ? second : first};
  };
  auto changed_during_the_draw_then_refused = [&] {
    auto [item, card] = first_card();
    auto held = peer_.hold_next("editMessageText", Hold::kOnArrival);
    EXPECT_TRUE(approvals::edit_approval(*data_, item, "FIRST window text."));
    approvals::announce_change(approvals_, item);
    EXPECT_TRUE(held->wait_held());
    EXPECT_TRUE(approvals::edit_approval(*data_, item, "SECOND window text."));
    auto next = peer_.hold_next("editMessageText", Hold::kOnArrival);
    held->release();
    EXPECT_TRUE(next->wait_held());
    peer_.fail_next("editMessageText", 400, "Bad Request: message can't be edited");
    next->release();
    EXPECT_TRUE(wait_until(
        [&] { return peer_.calls("editMessageText").size() >= 2 && marked(item, card); }));
    EXPECT_THAT(message(card).text, EndsWith("FIRST window text."));
    return Drawn{item, card};
  };
  const Case cases[] = {
      {"Approve, the text changed between the press and the decision", changed_before_the_decision,
       "a", kOutOfDate},
      {"Skip, the text changed between the press and the decision", changed_before_the_decision,
       "s", kOutOfDate},
      {"a window edit, on the card whose draw was refused",
       [&] { return one_of_two_draws_refused(true); }, "a", kOutOfDate},
      {"a window edit, on the other card, which was drawn",
       [&] { return one_of_two_draws_refused(false); }, "a", "Sent"},
      {"the text changed while the card was drawn, and its next draw was refused",
       changed_during_the_draw_then_refused, "a", kOutOfDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn drawn = c.draw();
    EXPECT_EQ(press(c.letter, drawn), c.want);
    EXPECT_EQ(item_column(drawn.first, "status"), c.want == "Sent" ? "sent" : "pending");
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec("DROP TRIGGER IF EXISTS lands_with_the_press"));
  }
}

// One item's cards are drawn by one task at a time, as the item is when that
// task reads it. Seen: each of two window edits was drawn on a task of its
// own; the stand-in held the first draw, the second drew and marked the card
// with the second text, then the first draw landed: the card showed the first
// text and Approve sent the second.
TEST_F(KeptCardsTest, TwoEditsCloseTogetherEndOnTheCardAsTheLastDrawShowsIt) {
  auto [item, card] = first_card();
  auto held = peer_.hold_next("editMessageText", Hold::kOnArrivalAndAnswer);
  ASSERT_TRUE(approvals::edit_approval(*data_, item, "FIRST window text."));
  approvals::announce_change(approvals_, item);
  ASSERT_TRUE(held->wait_held());  // the first draw on its way
  edit_in_the_window(item, "SECOND window text.");
  held->release();
  ASSERT_TRUE(held->wait_held());  // the first draw applied, its answer held
  ASSERT_THAT(message(card).text, EndsWith("FIRST window text."));
  EXPECT_EQ(press("a", {item, card}), kOutOfDate);

  held->release();
  ASSERT_TRUE(wait_until([&] { return counts(item, card); }));
  EXPECT_EQ(press("a", {item, card}), "Sent");
  EXPECT_EQ(sender_->calls().back().body, "SECOND window text.");
}

// A decision while a draw of the pending card is on its way: the card ends
// with the decided label and no buttons, not with the draw that landed last.
TEST_F(KeptCardsTest, ADecisionWhileADrawIsOnItsWayEndsTheCardDecided) {
  auto [item, card] = first_card();
  auto held = peer_.hold_next("editMessageText", Hold::kOnArrival);
  ASSERT_TRUE(approvals::edit_approval(*data_, item, "Ships on Monday."));
  approvals::announce_change(approvals_, item);
  ASSERT_TRUE(held->wait_held());
  ASSERT_TRUE(approvals::decide_approval(*approvals_, item, approvals::DecideAction::kSkip, "app"));
  held->release();
  const std::string skipped = "⏭ Skipped · #" + std::to_string(item) + " Re: your order";
  EXPECT_TRUE(wait_until(
      [&] { return peer_.calls("editMessageText").size() >= 2 && message(card).text == skipped; }));
  EXPECT_TRUE(buttons(card).empty());
}

// Telegram may show a draw before it answers. The text went back to what the
// card's mark said while the chat already showed the new one: a press then
// sent the text the card no longer showed. A card counts for no press while
// its draw is on its way, and keeps its buttons for the draw to set.
TEST_F(KeptCardsTest, ACardWhoseDrawIsOnItsWayCountsForNoPress) {
  auto [item, card] = first_card("Ships today.");
  auto held = peer_.hold_next("editMessageText", Hold::kAnswer);
  ASSERT_TRUE(approvals::edit_approval(*data_, item, "Ships on Monday."));
  approvals::announce_change(approvals_, item);
  ASSERT_TRUE(held->wait_held());
  ASSERT_THAT(message(card).text, EndsWith("Ships on Monday.")) << "the chat shows it already";
  ASSERT_TRUE(approvals::edit_approval(*data_, item, "Ships today."));

  peer_.press_button(kToken, kChat, card, "a:" + std::to_string(item));
  std::jthread cycle([&] { poll_once(); });
  ASSERT_TRUE(wait_until([&] { return !answers().empty() || !sender_->calls().empty(); }));
  ASSERT_TRUE(sender_->calls().empty());
  EXPECT_EQ(answers(), std::vector<std::string>{kOutOfDate});
  held->release();
  cycle.join();

  // The draw that was on its way is followed by one of the text as it is now.
  ASSERT_TRUE(wait_until([&] { return counts(item, card); }));
  EXPECT_THAT(message(card).text, EndsWith("\n\nShips today."));
  EXPECT_EQ(buttons(card).size(), 3u);
  EXPECT_EQ(press("a", {item, card}), "Sent");
}

}  // namespace
}  // namespace tamsolix::notify::telegram
