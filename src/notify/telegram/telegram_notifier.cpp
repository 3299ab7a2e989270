#include "notify/telegram/telegram_notifier.h"

#include <vector>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/cards.h"
#include "notify/telegram/texts.h"
#include "store/connections.h"
#include "store/secret_store.h"

namespace tamsolix::notify::telegram {
namespace {

// A kept chat or message id: a JSON integer that fits 64 signed bits.
std::optional<std::int64_t> kept_id(const Json& kept, const char* key) {
  if (!kept.is_object()) return std::nullopt;
  auto it = kept.find(key);
  if (it == kept.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return it->get<std::int64_t>();
}

struct Card {
  std::int64_t chat = 0;
  std::int64_t message = 0;
  std::optional<std::string> shown;  // none for a card kept without it
};

std::optional<Card> card_of(const Json& kept) {
  auto chat = kept_id(kept, "chat");
  auto message = kept_id(kept, "message");
  if (!chat || !message) return std::nullopt;
  Card card{*chat, *message, std::nullopt};
  if (auto it = kept.find("shown"); it != kept.end() && it->is_string())
    card.shown = it->get<std::string>();
  return card;
}

Json only(std::initializer_list<std::pair<const char*, Json>> keys) {
  Json j = Json::object();
  for (const auto& [key, value] : keys) j[key] = value;
  return j;
}

// The item's cards as kept under "telegram", the newest first; none when no
// card was sent (for instance because no chat was paired then).
std::vector<Card> kept_cards(const approvals::ApprovalItem& item) {
  Json notified = Json::parse(item.notified_json, nullptr, false);
  Json kept = notified.is_object() && notified.contains("telegram") ? notified["telegram"] : Json();
  std::vector<Card> cards;
  if (auto newest = card_of(kept)) cards.push_back(*newest);
  if (!kept.is_object() || !kept.contains("earlier") || !kept["earlier"].is_array()) return cards;
  for (const Json& earlier : kept["earlier"]) {
    if (auto card = card_of(earlier)) cards.push_back(*card);
  }
  return cards;
}

// Draws the item's cards again as a new card would show it; the cards that
// could be drawn go to `drawn`. The first failure is the answer; the other
// cards are drawn all the same.
Result<void> draw_again(const TelegramSettings& settings, const approvals::ApprovalItem& item,
                        std::string_view job_name, const std::vector<Card>& cards,
                        std::vector<Card>& drawn, std::stop_token stop) {
  Result<void> edited = ok();
  for (const Card& card : cards) {
    Json body = only({{"chat_id", card.chat},
                      {"message_id", card.message},
                      {"text", card_text(item, job_name)},
                      {"reply_markup", card_buttons(item)}});
    auto done = telegram_call(kCallSeconds, body, settings.config.api_base, settings.token,
                              "editMessageText", stop);
    if (done) {
      drawn.push_back(card);
    } else if (edited) {
      edited = fail(std::move(done).error());
    }
  }
  return edited;
}

}  // namespace

Json TelegramStatus::to_json() const {
  Json j = Json::object();
  j["configured"] = configured;
  j["botName"] = or_null(bot_name);
  j["paired"] = paired;
  j["pairingCode"] = or_null(pairing_code);
  j["lastError"] = or_null(last_error);
  return j;
}

std::optional<std::string> TelegramNotifier::last_error() const {
  std::lock_guard lock(last_error_mu_);
  return last_error_;
}

void TelegramNotifier::set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(last_error_mu_);
  last_error_ = std::move(error);
}

Result<Json> telegram_send_message(const TelegramConfig& config, std::string_view token,
                                   std::string_view text, const std::optional<Json>& reply_markup,
                                   std::stop_token stop) {
  if (!config.chat_id) return fail(std::string(texts::kNotPaired));
  Json body = Json::object();
  body["chat_id"] = *config.chat_id;
  body["text"] = std::string(text);
  body["disable_web_page_preview"] = true;
  if (reply_markup) body["reply_markup"] = *reply_markup;
  return telegram_call(kCallSeconds, body, config.api_base, token, "sendMessage", stop);
}

Result<Json> send_approval_card(const TelegramConfig& config, std::string_view token,
                                const approvals::ApprovalItem& item, std::string_view job_name,
                                std::stop_token stop) {
  TRY(message,
      telegram_send_message(config, token, card_text(item, job_name), card_buttons(item), stop));
  Json kept = Json::object();
  kept["chat"] = or_null(config.chat_id);
  auto id = message.is_object() ? message.find("message_id") : message.end();
  kept["message"] = message.is_object() && id != message.end() ? *id : Json(nullptr);
  kept["shown"] = card_shown(item);
  return kept;
}

Result<std::optional<Json>> TelegramNotifier::notify_new(const approvals::ApprovalItem& item,
                                                         std::string_view job_name,
                                                         std::stop_token stop) {
  TRY(settings, read_telegram_settings(*data_));
  if (!settings || !settings->config.chat_id) return std::optional<Json>();
  TRY(kept, send_approval_card(settings->config, settings->token, item, job_name, stop));
  return std::optional(std::move(kept));
}

Result<void> TelegramNotifier::notify_decided(const approvals::ApprovalItem& item,
                                              std::stop_token stop) {
  TRY(settings, read_telegram_settings(*data_));
  if (!settings) return ok();
  std::vector<Card> cards = kept_cards(item);
  if (cards.empty()) return ok();

  auto call = [&](std::string_view method, const Json& body) -> Result<void> {
    TRY(answer, telegram_call(kCallSeconds, body, settings->config.api_base, settings->token,
                              method, stop));
    static_cast<void>(answer);
    return ok();
  };
  if (auto text = decided_card_text(item)) {
    // No reply_markup: every card of the item loses its buttons. The first
    // failure is the answer; the other cards are edited all the same.
    Result<void> edited = ok();
    for (const Card& card : cards) {
      Json body = Json::object();
      body["chat_id"] = card.chat;
      body["message_id"] = card.message;
      body["text"] = *text;
      auto done = call("editMessageText", body);
      if (!done && edited) edited = std::move(done);
    }
    return edited;
  }
  if (item.status != "pending") return ok();
  if (item.handed_over) {
    // "The buttons still work" would send a mail that may have arrived
    // already: the cards say so instead, and lose Approve.
    std::vector<Card> drawn;
    return draw_again(*settings, item, job_name(item.job_id), cards, drawn, stop);
  }
  // The buttons stay: the owner may approve again, on the newest card.
  Json body = Json::object();
  body["chat_id"] = cards.front().chat;
  body["text"] = not_sent_text(item);
  body["reply_to_message_id"] = cards.front().message;
  return call("sendMessage", body);
}

Result<void> TelegramNotifier::notify_changed(const approvals::ApprovalItem& item,
                                              std::stop_token stop) {
  TRY(settings, read_telegram_settings(*data_));
  if (!settings || item.status != "pending") return ok();
  const std::string shown = card_shown(item);
  std::vector<Card> drawn;
  Result<void> edited =
      draw_again(*settings, item, job_name(item.job_id), kept_cards(item), drawn, stop);
  // A card that now shows the item counts for a press, unless the item
  // changed again meanwhile; one that could not be drawn stays out of date.
  approvals::change_kept_value(*data_, name(), item.id, [&](const auto& now, const Json& kept) {
    Json renewed = kept;
    if (card_shown(now) != shown || !renewed.is_object()) return renewed;
    auto renew = [&](Json& entry) {
      auto card = card_of(entry);
      for (const Card& d : drawn)
        if (card && card->chat == d.chat && card->message == d.message) entry["shown"] = shown;
    };
    renew(renewed);
    if (renewed.contains("earlier") && renewed["earlier"].is_array())
      for (Json& entry : renewed["earlier"]) renew(entry);
    return renewed;
  });
  return edited;
}

Result<bool> TelegramNotifier::send_digest(std::string_view title, std::string_view text,
                                           std::string_view, std::stop_token stop) {
  TRY(settings, read_telegram_settings(*data_));
  if (!settings || !settings->config.chat_id) return false;
  TRY(sent, telegram_send_message(settings->config, settings->token, digest_message(title, text),
                                  std::nullopt, stop));
  static_cast<void>(sent);
  return true;
}

void keep_replacement_card(approvals::ApprovalsState& approvals, TelegramNotifier& notifier,
                           std::int64_t id, Json card, std::stop_token stop) {
  approvals::keep_channel_value(
      approvals, notifier, id, card,
      [&](const Json& kept) {
        Json earlier = Json::array();
        if (kept.is_object() && kept.contains("earlier") && kept["earlier"].is_array())
          earlier = kept["earlier"];
        if (card_of(kept))
          earlier.push_back(Json{{"chat", kept["chat"]}, {"message", kept["message"]}});
        Json newest = card;
        newest["earlier"] = std::move(earlier);
        return newest;
      },
      stop);
}

std::string TelegramNotifier::job_name(std::string_view job_id) const {
  auto it = job_names_.find(job_id);
  return it != job_names_.end() ? it->second : std::string(job_id);
}

bool is_current_card(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message) {
  std::string shown = card_shown(item);
  for (const Card& card : kept_cards(item)) {
    if (card.chat == chat && card.message == message) return card.shown == shown;
  }
  return false;
}

Result<void> set_card_buttons(const TelegramConfig& config, std::string_view token,
                              std::int64_t chat, std::int64_t message,
                              const std::optional<Json>& reply_markup, std::stop_token stop) {
  Json body = only({{"chat_id", chat}, {"message_id", message}});
  if (reply_markup) body["reply_markup"] = *reply_markup;
  TRY(answer,
      telegram_call(kCallSeconds, body, config.api_base, token, "editMessageReplyMarkup", stop));
  static_cast<void>(answer);
  return ok();
}

void show_warnings_on_cards(TelegramNotifier& notifier, std::stop_token stop) {
  auto pending = approvals::list_approvals(notifier.data(), "pending", std::nullopt);
  if (!pending) return;
  for (const auto& item : *pending) {
    if (stop.stop_requested()) return;
    if (item.handed_over && !kept_cards(item).empty()) notifier.notify_decided(item, stop).ok();
  }
}

TelegramStatus telegram_status(TelegramNotifier& notifier) {
  TelegramStatus status;
  auto row = store::newest_connection(notifier.data(), "telegram");
  if (!row) {
    status.configured = true;
    status.last_error = std::move(row).error();
    return status;
  }
  if (!*row) return status;
  // What the bot is and whom it is paired with lives in the row: a token that
  // cannot be read now (a keychain locked or silent) leaves the bot shown as
  // set up, with the failure as its error line, never as a bot with no name
  // waiting to be paired.
  const TelegramConfig config = read_telegram_config((*row)->config_json);
  status.configured = true;
  status.bot_name = config.bot_name;
  status.paired = config.chat_id.has_value();
  if (pairing_open(config)) status.pairing_code = config.pairing_code;
  std::optional<std::string> last_error = notifier.last_error();
  auto token = store::read_connection_secret(notifier.data(), (*row)->id);
  if (!token) {
    last_error = std::move(token).error();
  } else if (!*token) {
    last_error = std::string(texts::kTokenMissing);
  } else if (last_error && store::keychain_not_answered(*last_error)) {
    // The keychain answered this read: a poll that found it silent is past.
    last_error.reset();
  }
  status.last_error = last_error ? last_error : config.pairing_notice;
  return status;
}

}  // namespace tamsolix::notify::telegram
