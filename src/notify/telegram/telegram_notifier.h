#pragma once

// The Telegram channel. One object for the life of the process: registered
// with the approvals hub as the channel "telegram", given to the poll loop,
// and the state "tg" of the Telegram commands. It keeps only the last failure
// of the poll loop; the bot's settings are read afresh from the store for
// every operation.
//
// A new pending item becomes a card with Approve, Edit and Skip buttons in
// the paired chat; the card's chat and message are kept in the item, so that
// the decision edits the card (the buttons go) or, when sending failed,
// replies under it. A card sent again after an edit from the phone is kept
// with the earlier ones under "earlier", so that the decision edits every
// card of the item. Every card the channel sends or draws again is marked
// with what that draw showed and what Telegram answered it holds
// (kept_cards.h), so that a press decides only the item its card was sent
// for, as the card it carries showed it. The button presses are handled by
// the poll loop.
//
// Drawing: an item's cards are drawn by one task at a time (DrawTurns), as
// the item is when that task reads it. The task drawing a pending item's
// cards first takes their marks away (a card on its way to a new text counts
// for no press), draws, marks each card Telegram answered with what it drew,
// and then reads the item again: a change or a decision made meanwhile is
// drawn at once, and so is whatever a task that found the turn taken asked
// for. A draw that got no answer leaves its card without a mark, due to be
// drawn again (draw_due_cards); so does a decided item's draw, whose cards
// are marked "closing" until Telegram answered it. An operation whose draw
// was left to the task holding the turn returns before that draw is done.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approvals_state.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/draw_turns.h"
#include "notify/telegram/kept_cards.h"
#include "notify/telegram/telegram_config.h"
#include "store/data_state.h"
#include "util/json.h"

namespace tamsolix::notify::telegram {

// The Telegram part of the phone status.
struct TelegramStatus {
  bool configured = false;
  std::optional<std::string> bot_name;
  bool paired = false;
  std::optional<std::string> pairing_code;  // only while the code is open
  std::optional<std::string> last_error;

  // {"configured", "botName", "paired", "pairingCode", "lastError"}
  Json to_json() const;
};

// Which of an item's cards a draw is for.
using CardPick = std::function<bool(const KeptCard& card, const approvals::ApprovalItem& item)>;
// Every card.
bool every_card(const KeptCard& card, const approvals::ApprovalItem& item);
// A card not marked, or marked with what the item no longer is: its text,
// or its buttons (Approve, while its mail may already have reached them); or
// one whose text as Telegram holds it is not known. Drawn again at start and
// after a draw that got no answer.
bool out_of_date_card(const KeptCard& card, const approvals::ApprovalItem& item);
// A card not marked, or whose buttons no longer fit the item.
bool due_card(const KeptCard& card, const approvals::ApprovalItem& item);

class TelegramNotifier : public approvals::Notifier {
 public:
  using JobNames = std::map<std::string, std::string, std::less<>>;

  // `job_names`: the display name of each job, for cards drawn again.
  explicit TelegramNotifier(std::shared_ptr<store::DataState> data, JobNames job_names = {})
      : data_(std::move(data)), job_names_(std::move(job_names)) {}

  store::DataState& data() const { return *data_; }
  // The job's display name, or the id itself for a job without one.
  std::string job_name(std::string_view job_id) const;

  // The poll loop's last failure; any thread.
  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> error);

  std::string name() const override { return "telegram"; }
  // Sends the card; keeps {"chat", "message"}. Nothing to keep when no bot is
  // set up or no chat is paired (and then nothing is sent).
  Result<std::optional<Json>> notify_new(const approvals::ApprovalItem& item,
                                         std::string_view job_name, std::stop_token stop) override;
  // Edits every kept card of `item` (sent, skipped, expired), which loses its
  // buttons, or replies under the newest (pending again after a failed send;
  // cards drawn without Approve get it back). An item whose mail may already
  // have reached the recipient has its cards drawn again with that warning
  // and without Approve.
  Result<void> notify_decided(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // Draws the cards of the pending item that no longer show it.
  Result<void> notify_changed(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // "<title>\n\n<text>" to the paired chat; the summary is not used here.
  Result<bool> send_digest(std::string_view title, std::string_view text, std::string_view summary,
                           std::stop_token stop) override;

  // Draws the cards that `pick` names of item `id` as the item is now (a
  // pending item's text and buttons, a decided item's label), in the item's
  // turn; when another task has the turn, that task looks at the item once
  // more instead. The first failure is the answer; the other cards are drawn
  // all the same.
  Result<void> draw_cards(std::int64_t id, const CardPick& pick, std::stop_token stop = {});

  // Whether some card may be due a draw: true from the start (cards kept by
  // an earlier version, cards of items whose mail may have arrived, cards
  // whose draw the end of the program cut short) and again after a draw that
  // got no answer.
  bool cards_due() const { return cards_due_.load(); }
  // Draws the out-of-date cards of every pending item, and the cards of
  // decided items whose decided draw was not answered.
  void draw_due_cards(std::stop_token stop = {});

  // After a press on a card that does not count: takes the buttons from
  // message `message` in `chat`, unless it is an item's current card or a
  // draw of it is on its way (that draw gives it its buttons).
  void strip_out_of_date_card(const TelegramConfig& config, std::string_view token,
                              std::int64_t chat, std::int64_t message, std::stop_token stop = {});

  // Test hook: runs on the drawing task at the end of each look at an item,
  // after the item was read again and before the turn may go.
  void set_turn_end_hook_for_testing(std::function<void(std::int64_t id)> hook) {
    turn_end_hook_ = std::move(hook);
  }

 private:
  // An edit of one card's text (and buttons), as Telegram answered it.
  using Edit = std::function<Result<Json, CallError>(const KeptCard& card, const Json& fields)>;
  // One draw in the item's turn: the look of the item it drew (to tell a
  // change made meanwhile), or none when it drew nothing.
  std::optional<std::string> draw_once(std::int64_t id, const CardPick& pick, Result<void>& outcome,
                                       std::stop_token stop);
  // Draws `cards` of a decided item with its decided `text`, without buttons.
  void draw_decided(std::int64_t id, const std::vector<KeptCard>& cards, const std::string& text,
                    const Edit& edit);
  // Holds the item's turn until no change and no task asks for another look.
  Result<void> finish_turn(std::int64_t id, const CardPick& first, std::stop_token stop);

  const std::shared_ptr<store::DataState> data_;
  const JobNames job_names_;
  mutable std::mutex last_error_mu_;
  std::optional<std::string> last_error_;  // GUARDED_BY(last_error_mu_)
  DrawTurns turns_;
  std::atomic<bool> cards_due_{true};
  std::function<void(std::int64_t)> turn_end_hook_;  // set before any draw, by tests only
};

// Sends `text` to the paired chat ("not paired" without a request when there
// is none), with `reply_markup` when given. The sent message as Telegram gives it.
Result<Json> telegram_send_message(const TelegramConfig& config, std::string_view token,
                                   std::string_view text,
                                   const std::optional<Json>& reply_markup = std::nullopt,
                                   std::stop_token stop = {});

// Sends the item's card with its buttons; gives the value to keep:
// {"chat": the paired chat, "message": the card's message id} and the marks
// of what it shows (kept_cards.h).
Result<Json> send_approval_card(const TelegramConfig& config, std::string_view token,
                                const approvals::ApprovalItem& item, std::string_view job_name,
                                std::stop_token stop = {});

// Keeps `card` (what send_approval_card gave for the item sent again after an
// edit) as the item's newest card, the cards kept before it under "earlier";
// an item decided while the card was on its way has the card edited at once,
// and one changed meanwhile has it drawn again.
void keep_replacement_card(approvals::ApprovalsState& approvals, TelegramNotifier& notifier,
                           std::int64_t id, Json card, std::stop_token stop = {});

// Never fails: an unreadable setting shows as configured, not paired, with
// the failure as lastError.
TelegramStatus telegram_status(TelegramNotifier& notifier);

}  // namespace tamsolix::notify::telegram
