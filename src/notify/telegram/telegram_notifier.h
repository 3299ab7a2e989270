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
// card of the item. The button presses are handled by the poll loop.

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
  explicit TelegramNotifier(std::shared_ptr<store::DataState> data) : data_(std::move(data)) {}

  store::DataState& data() const { return *data_; }

  // The poll loop's last failure; any thread.
  std::optional<std::string> last_error() const;
  void set_last_error(std::optional<std::string> error);

  std::string name() const override { return "telegram"; }
  // Sends the card; keeps {"chat", "message"}. Nothing to keep when no bot is
  // set up or no chat is paired (and then nothing is sent).
  Result<std::optional<Json>> notify_new(const approvals::ApprovalItem& item,
                                         std::string_view job_name, std::stop_token stop) override;
  // Edits every kept card (sent, skipped, expired), or replies under the
  // newest (pending again after a failed send).
  Result<void> notify_decided(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // "<title>\n\n<text>" to the paired chat; the summary is not used here.
  Result<bool> send_digest(std::string_view title, std::string_view text, std::string_view summary,
                           std::stop_token stop) override;

 private:
  const std::shared_ptr<store::DataState> data_;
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
// {"chat": the paired chat, "message": the card's message id}.
Result<Json> send_approval_card(const TelegramConfig& config, std::string_view token,
                                const approvals::ApprovalItem& item, std::string_view job_name,
                                std::stop_token stop = {});

// Keeps `card` (what send_approval_card gave for the item sent again after an
// edit) as the item's newest card, the cards kept before it under "earlier";
// an item decided while the card was on its way has the card edited at once.
void keep_replacement_card(approvals::ApprovalsState& approvals, TelegramNotifier& notifier,
                           std::int64_t id, Json card, std::stop_token stop = {});

// Never fails: an unreadable setting shows as configured, not paired, with
// the failure as lastError.
TelegramStatus telegram_status(TelegramNotifier& notifier);

}  // namespace tamsolix::notify::telegram
