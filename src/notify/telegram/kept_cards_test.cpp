// A press counts only on a card whose last draw shows the item as it is, and
// every card the channel draws is marked so: the Telegram stand-in, the poll
// loop and the one decision path, with presses as the chat sends them.

#include "notify/telegram/kept_cards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/mailbox_for_test.h"
#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "approvals/startup.h"
#include "mail/email_sender.h"
#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "notify/telegram/cards.h"
#include "notify/telegram/telegram_fixture_test.h"
#include "peers/dovecot_peer.h"
#include "peers/ntfy_peer.h"
#include "peers/smtp_peer.h"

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
                "json_remove(notified_json, '$.telegram.shown', '$.telegram.drawn', "
                "'$.telegram.edited', '$.telegram.warned') WHERE id = ?1",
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

  bool counts(std::int64_t item, std::int64_t card) { return press_would_count(item, card); }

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
      {"the first card, the window saving a text while it was on its way",
       [&] {
         std::int64_t item = insert_item(*data_, {.body = "Ships today."});
         peer_.before_answering_next("sendMessage",
                                     [&, item] { edit_in_the_window(item, "Ships on Monday."); });
         return Drawn{item, card_for(item)};
       },
       "a"},
      {"a card whose item was changed in the window just before the program ended, after the "
       "start",
       [&] {
         auto drawn = first_card();
         EXPECT_TRUE(approvals::edit_approval(*data_, drawn.first, "Ships on Monday."));
         start_again();
         return drawn;
       },
       "a"},
      {"a card whose draw Telegram applied but whose answer was lost, after the start",
       [&] {
         auto drawn = first_card();
         peer_.lose_answer_next("editMessageText");
         edit_in_the_window(drawn.first, "Ships on Monday.");
         EXPECT_FALSE(marked(drawn.first, drawn.second));
         EXPECT_THAT(message(drawn.second).text, EndsWith("\n\nShips on Monday."));
         start_again();
         return drawn;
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
  // The same, and its draw completed, as the marks that draw left say: the
  // card the press carries is no longer the card as last drawn.
  auto changed_and_drawn_before_the_decision = [&] {
    auto drawn = first_card();
    auto item = approvals::get_approval(*data_, drawn.first);
    EXPECT_TRUE(item) << item.error();
    item->body = "Changed in the window.";
    std::string text = card_text(*item, "Inbox triage");
    Json answered = {{"message_id", drawn.second}, {"edit_date", 1'700'000'000}, {"text", text}};
    Json kept = {
        {"telegram", kept_card_json(drawn_card(kChat, drawn.second, *item, answered, text))}};
    auto db = data_->lock_db();
    EXPECT_TRUE(
        db->exec("CREATE TEMP TRIGGER lands_with_the_press AFTER UPDATE ON connections BEGIN "
                 "UPDATE approvals SET body = 'Changed in the window.', notified_json = '" +
                 kept.dump() + "' WHERE id = " + std::to_string(drawn.first) + "; END"));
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
      {"Approve, the text changed and drawn between the press and the decision",
       changed_and_drawn_before_the_decision, "a", kOutOfDate},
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

// The item's turn is given up only when no task asked for one more look: a
// text saved after the drawing task read the item the last time, while it
// still held the turn, is drawn by that task, whose turn the change's own
// task found taken.
TEST_F(KeptCardsTest, AChangeJustBeforeATurnEndsIsDrawnBeforeItGoes) {
  auto [item, card] = first_card();
  bool changed = false;
  notifier_->set_turn_end_hook_for_testing([&, item = item](std::int64_t) {
    if (!std::exchange(changed, true)) edit_in_the_window(item, "SECOND window text.");
  });
  edit_in_the_window(item, "FIRST window text.");
  ASSERT_TRUE(changed);
  EXPECT_THAT(message(card).text, EndsWith("\n\nSECOND window text."));
  EXPECT_EQ(press("a", {item, card}), "Sent");
}

// A decided card whose draw got no answer kept its buttons for good (a press
// on it only said "This was already skipped."): it is drawn again as other
// draws are, before the next poll and at the next start. A card Telegram
// refused to edit (the owner deleted it) is not tried again.
TEST_F(KeptCardsTest, ADecidedCardWhoseDrawGotNoAnswerIsDrawnAgain) {
  struct Case {
    std::string_view name;
    int status;
    std::string description;
    bool start_again;
    bool drawn_again;
  };
  const Case cases[] = {
      {"no answer, drawn before the next poll", 502, "Bad Gateway", false, true},
      {"too many requests, drawn at the next start", 429, "Too Many Requests: retry after 1", true,
       true},
      {"refused, the card deleted: not at the next start either", 400,
       "Bad Request: message to edit not found", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [item, card] = first_card();
    peer_.fail_next("editMessageText", c.status, c.description);
    ASSERT_TRUE(
        approvals::decide_approval(*approvals_, item, approvals::DecideAction::kSkip, "app"));
    ASSERT_EQ(buttons(card).size(), 3u) << "the decided draw failed";
    std::size_t edits = peer_.calls("editMessageText").size();
    if (c.start_again) {
      start_again();
    } else {
      std::size_t polls = peer_.calls("getUpdates").size();
      start_loop();
      ASSERT_TRUE(peer_.wait_for_calls("getUpdates", polls + 1));
      stop_loop();
    }
    EXPECT_EQ(peer_.calls("editMessageText").size(), edits + (c.drawn_again ? 1 : 0));
    EXPECT_EQ(buttons(card).empty(), c.drawn_again);
    if (c.drawn_again) {
      EXPECT_EQ(message(card).text, "⏭ Skipped · #" + std::to_string(item) + " Re: your order");
    }
  }
}

// The presses above once more, decided through the real email sender on
// aiosmtpd and dovecot, and with ntfy set up beside Telegram.
class KeptCardsMailTest : public KeptCardsTest {
 protected:
  void SetUp() override {
    KeptCardsTest::SetUp();
    auto mailbox = app::add_test_mailbox(*data_, dovecot_.port(), smtp_.port());
    ASSERT_TRUE(mailbox) << mailbox.error();
    mailbox_ = *mailbox;
    mail_ = std::make_shared<mail::EmailSender>(data_);
    approvals_->register_sender("email", mail_);
  }
  void TearDown() override {
    smtp_.set_control(Json::object());
    if (mail_) mail_->wait_for_filings();
    if (mailbox_) store::remove_connection(*data_, *mailbox_).ok();
    ntfy_disconnect(*data_).ok();
    KeptCardsTest::TearDown();
  }

  // ntfy set up beside Telegram, announced to after it.
  void set_up_ntfy() {
    auto done = ntfy_setup(*data_, ntfy_.base_url(), "tamsolix-0123456789abcdefghij");
    ASSERT_TRUE(done) << done.error();
    approvals_->register_notifier(std::make_shared<NtfyNotifier>(data_));
  }

  // The text of each mail the server took, in order.
  std::vector<std::string> mails() {
    std::vector<std::string> out;
    for (const auto& m : smtp_.messages()) {
      std::string body = m.bytes.substr(m.bytes.find("\r\n\r\n") + 4);
      while (body.ends_with("\r\n")) body.resize(body.size() - 2);
      out.push_back(body);
    }
    return out;
  }

  // Presses `letter` on `card` as the chat shows it now; nothing is read yet.
  void press_now(const std::string& letter, const Drawn& drawn) {
    peer_.press_button(kToken, kChat, drawn.second, letter + ":" + std::to_string(drawn.first));
  }

  // The answers from the `from`th on.
  std::vector<std::string> answers_from(std::size_t from) {
    auto all = answers();
    return {all.begin() + std::min(from, all.size()), all.end()};
  }

  peers::DovecotPeer dovecot_;
  peers::SmtpPeer smtp_;
  peers::NtfyPeer ntfy_;
  std::optional<std::int64_t> mailbox_;
  std::shared_ptr<mail::EmailSender> mail_;
};

// A press counts for the card it carries, as that card showed the item when
// it was pressed. Presses wait behind the sends of the presses before them,
// and a window edit was drawn and marked in that time: the press was judged
// by the card as redrawn, answered "Sent" and mailed the edited text.
TEST_F(KeptCardsMailTest, APressCountsOnlyForTheCardItCarriesAsItShowedTheItem) {
  struct Case {
    std::string_view name;
    // Presses on the item's card (and any other), changes things before the
    // loop reads the presses; the item whose press must not count.
    std::function<Drawn()> press_then_change;
    std::vector<std::string> want_answers;
    std::vector<std::string> want_mails;
  };
  auto edited_and_drawn = [&] {
    auto drawn = first_card("ORIGINAL text B.");
    press_now("a", drawn);
    edit_in_the_window(drawn.first, "WINDOW text B.");
    EXPECT_TRUE(counts(drawn.first, drawn.second)) << "the card was drawn and marked";
    return drawn;
  };
  // Telegram's edit_date counts seconds: only the text tells these draws apart.
  auto edited_twice_in_one_second = [&] {
    peer_.set_unix_time(1'700'000'000);
    auto drawn = first_card("ORIGINAL text B.");
    edit_in_the_window(drawn.first, "FIRST window text B.");
    press_now("a", drawn);
    edit_in_the_window(drawn.first, "WINDOW text B.");
    peer_.set_unix_time(std::nullopt);
    return drawn;
  };
  auto edited_and_back = [&] {
    peer_.set_unix_time(1'700'000'000);
    auto drawn = first_card("ORIGINAL text B.");
    press_now("a", drawn);
    peer_.set_unix_time(1'700'000'005);
    edit_in_the_window(drawn.first, "WINDOW text B.");
    peer_.set_unix_time(1'700'000'010);
    edit_in_the_window(drawn.first, "ORIGINAL text B.");
    EXPECT_EQ(message(drawn.second).text,
              peer_.calls("sendMessage").back().body["text"].get<std::string>())
        << "the card shows the text it showed when pressed, from a later draw";
    peer_.set_unix_time(std::nullopt);
    return drawn;
  };
  auto second_edited_while_the_first_is_sent = [&] {
    auto first = first_card("Text A.");
    auto second = first_card("ORIGINAL text B.");
    std::size_t mailed = smtp_.messages().size();
    smtp_.set_control({{"hold", "answer"}});
    press_now("a", first);
    press_now("a", second);
    std::jthread cycle([&] { poll_once(); });
    EXPECT_TRUE(wait_until([&] { return smtp_.messages().size() == mailed + 1; }));
    edit_in_the_window(second.first, "WINDOW text B.");
    smtp_.set_control(Json::object());
    return second;
  };
  const Case cases[] = {
      {"a window edit and its completed draw between the press and its reading",
       edited_and_drawn,
       {kOutOfDate},
       {}},
      {"a second window edit drawn in the same second as the first, between the press and its "
       "reading",
       edited_twice_in_one_second,
       {kOutOfDate},
       {}},
      {"the text edited and back again, both drawn, between the press and its reading",
       edited_and_back,
       {kOutOfDate},
       {}},
      {"two presses in one batch, the first's send held at the server, the second item "
       "edited meanwhile",
       second_edited_while_the_first_is_sent,
       {"Sent", kOutOfDate},
       {"Text A."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t answered = answers().size();
    std::size_t mailed = mails().size();
    Drawn drawn = c.press_then_change();
    poll_once();
    EXPECT_EQ(answers_from(answered), c.want_answers);
    auto sent = mails();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + mailed, sent.end()), c.want_mails);
    EXPECT_EQ(item_column(drawn.first, "status"), "pending");
    EXPECT_EQ(buttons(drawn.second).size(), 3u) << "the card shows the item as it is";

    // A press on the card as it shows the item now counts.
    std::string now = message(drawn.second).text;
    press_now("a", drawn);
    poll_once();
    EXPECT_EQ(answers().back(), "Sent");
    EXPECT_THAT(now, EndsWith("\n\n" + mails().back()));
  }
}

// The ordinary uses of the buttons, with real mail.
TEST_F(KeptCardsMailTest, OrdinaryPressesSendOnceWhatTheirCardShows) {
  struct Case {
    std::string_view name;
    std::function<void(const Drawn&)> press;
    std::vector<std::string> want_answers;
    std::string want_mail;
  };
  const Case cases[] = {
      {"one press",
       [&](const Drawn& d) {
         press_now("a", d);
         poll_once();
       },
       {"Sent"},
       "Ships today."},
      {"two presses in one batch",
       [&](const Drawn& d) {
         press_now("a", d);
         press_now("a", d);
         poll_once();
       },
       {"Sent", "This was already sent."},
       "Ships today."},
      {"Edit, the new text, then Approve on the new card",
       [&](const Drawn& d) {
         std::int64_t again = edit_from_the_phone(d.first, d.second, "Ships on Monday.");
         press_now("a", {d.first, again});
         poll_once();
       },
       {"Waiting for the new text", "Sent"},
       "Ships on Monday."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t answered = answers().size();
    std::size_t mailed = mails().size();
    Drawn drawn = first_card("Ships today.");
    c.press(drawn);
    EXPECT_EQ(answers_from(answered), c.want_answers);
    ASSERT_EQ(mails().size(), mailed + 1);
    EXPECT_EQ(mails().back(), c.want_mail);
    EXPECT_EQ(message(drawn.second).text,
              "✅ Sent · #" + std::to_string(drawn.first) + " Re: your order");
    EXPECT_TRUE(buttons(drawn.second).empty());
  }
}

// A new item's announcement, slow on ntfy, wrote back the card's marks as it
// stood when the card was sent, over the marks of a draw made meanwhile: the
// card showed the window's text and its marks said the first; once the text
// went back, no draw followed, and Approve on the card mailed a text it did
// not show.
TEST_F(KeptCardsMailTest, AnAnnouncementSlowOnAnotherChannelKeepsTheMarksDrawnMeanwhile) {
  set_up_ntfy();
  const std::string later = "Ships on Monday, the courier is late.";
  struct Case {
    std::string_view name;
    bool text_goes_back;  // the window saves the first text again after the press
    std::vector<std::string> want_mails;
  };
  const Case cases[] = {
      {"a press on the card as drawn after the edit", false, {later}},
      {"the text going back in the window after a press on the card as drawn after the edit",
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t mailed = mails().size();
    std::int64_t item = insert_item(*data_, {.body = "Ships today."});
    std::size_t pushes = ntfy_.http().requests().size();
    ntfy_.hold();
    std::jthread announcing([&] { approvals::announce_new_approval(*approvals_, item); });
    ASSERT_TRUE(ntfy_.http().wait_for_requests(pushes + 1, std::chrono::seconds(30)));
    auto kept = Json::parse(*item_column(item, "notified_json"));
    Drawn drawn{item, kept["telegram"]["message"].get<std::int64_t>()};
    edit_in_the_window(item, later);
    ntfy_.release();
    announcing.join();
    ASSERT_TRUE(Json::parse(*item_column(item, "notified_json"))["ntfy"] == true);

    press_now("a", drawn);
    if (c.text_goes_back) {
      edit_in_the_window(item, "Ships today.");
      EXPECT_THAT(message(drawn.second).text, EndsWith("\n\nShips today."))
          << "the card is drawn again";
    }
    poll_once();
    auto sent = mails();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + mailed, sent.end()), c.want_mails);
    EXPECT_EQ(answers().back(), c.want_mails.empty() ? kOutOfDate : "Sent");
  }
}

}  // namespace
}  // namespace tamsolix::notify::telegram
