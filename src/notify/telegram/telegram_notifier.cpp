#include "notify/telegram/telegram_notifier.h"

#include <vector>

#include "approvals/announce.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/cards.h"
#include "notify/telegram/texts.h"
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
};

std::optional<Card> card_of(const Json& kept) {
  auto chat = kept_id(kept, "chat");
  auto message = kept_id(kept, "message");
  if (!chat || !message) return std::nullopt;
  return Card{*chat, *message};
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
      telegram_send_message(config, token, card_text(item, job_name), card_buttons(item.id), stop));
  Json kept = Json::object();
  kept["chat"] = or_null(config.chat_id);
  auto id = message.is_object() ? message.find("message_id") : message.end();
  kept["message"] = message.is_object() && id != message.end() ? *id : Json(nullptr);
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
  // The buttons stay: the owner may approve again, on the newest card.
  Json body = Json::object();
  body["chat_id"] = cards.front().chat;
  body["text"] = not_sent_text(item);
  body["reply_to_message_id"] = cards.front().message;
  return call("sendMessage", body);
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

TelegramStatus telegram_status(TelegramNotifier& notifier) {
  auto settings = read_telegram_settings(notifier.data());
  std::optional<std::string> last_error = notifier.last_error();
  TelegramStatus status;
  if (!settings) {
    status.configured = true;
    status.last_error = std::move(settings).error();
    return status;
  }
  if (!*settings) return status;
  const TelegramConfig& config = (*settings)->config;
  status.configured = true;
  status.bot_name = config.bot_name;
  status.paired = config.chat_id.has_value();
  if (pairing_open(config)) status.pairing_code = config.pairing_code;
  // The keychain answered this read: a poll that found it silent is past.
  if (last_error && store::keychain_not_answered(*last_error)) last_error.reset();
  status.last_error = last_error ? last_error : config.pairing_notice;
  return status;
}

}  // namespace tamsolix::notify::telegram
