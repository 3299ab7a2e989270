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
// card of the item. Each kept card also keeps what it showed (card_shown),
// so that a press decides only the item its card was sent for, as the card
// showed it. The button presses are handled by the poll loop.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "approvals/approvals_state.h"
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
  // Edits every kept card (sent, skipped, expired), or replies under the
  // newest (pending again after a failed send). An item whose mail may
  // already have reached the recipient has its cards drawn again with that
  // warning and without Approve.
  Result<void> notify_decided(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // Draws every kept card of the pending item again with its new text and
  // buttons; only the cards drawn count for a press from then on.
  Result<void> notify_changed(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // "<title>\n\n<text>" to the paired chat; the summary is not used here.
  Result<bool> send_digest(std::string_view title, std::string_view text, std::string_view summary,
                           std::stop_token stop) override;

 private:
  const std::shared_ptr<store::DataState> data_;
  const JobNames job_names_;
  mutable std::mutex last_error_mu_;
  std::optional<std::string> last_error_;  // GUARDED_BY(last_error_mu_)
};

// Sends `text` to the paired chat ("not paired" without a request when there
// is none), with `reply_markup` when given. The sent message as Telegram gives it.
Result<Json> telegram_send_message(const TelegramConfig& config, std::string_view token,
                                   std::string_view text,
                                   const std::optional<Json>& reply_markup = std::nullopt,
                                   std::stop_token stop = {});

// Sends the item's card with its buttons; gives the value to keep:
// {"chat": the paired chat, "message": the card's message id, "shown":
// card_shown of the item}.
Result<Json> send_approval_card(const TelegramConfig& config, std::string_view token,
                                const approvals::ApprovalItem& item, std::string_view job_name,
                                std::stop_token stop = {});

// Keeps `card` (what send_approval_card gave for the item sent again after an
// edit) as the item's newest card, the cards kept before it under "earlier";
// an item decided while the card was on its way has the card edited at once.
void keep_replacement_card(approvals::ApprovalsState& approvals, TelegramNotifier& notifier,
                           std::int64_t id, Json card, std::stop_token stop = {});

// Whether message `message` in `chat` is one of the item's kept cards and
// shows the item as it is now (its text, recipient and details).
bool is_current_card(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message);

// Replaces the buttons under a message; none removes them.
Result<void> set_card_buttons(const TelegramConfig& config, std::string_view token,
                              std::int64_t chat, std::int64_t message,
                              const std::optional<Json>& reply_markup, std::stop_token stop = {});

// Start-up: the cards of pending items whose mail may already have reached the
// recipient (the program ended while sending them) are drawn again with that
// warning and without Approve. Failures are ignored: a press is refused anyway.
void show_warnings_on_cards(TelegramNotifier& notifier, std::stop_token stop = {});

// Never fails: an unreadable setting shows as configured, not paired, with
// the failure as lastError.
TelegramStatus telegram_status(TelegramNotifier& notifier);

}  // namespace tamsolix::notify::telegram
