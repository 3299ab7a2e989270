#include "notify/telegram/telegram_notifier.h"

#include <algorithm>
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

Json only(std::initializer_list<std::pair<const char*, Json>> keys) {
  Json j = Json::object();
  for (const auto& [key, value] : keys) j[key] = value;
  return j;
}

// What a draw of the pending item puts on a card: the text and the buttons.
// A change of either is drawn again at once by the task that drew.
std::string look_of(const approvals::ApprovalItem& item, std::string_view job_name) {
  if (item.status != "pending") return item.status;
  return card_text(item, job_name) + "\n" + card_buttons(item).dump();
}

void keep_marks(store::DataState& data, std::string_view channel, std::int64_t id,
                const std::vector<KeptCard>& marks) {
  if (marks.empty()) return;
  approvals::change_kept_value(
      data, channel, id, [&](const auto&, const Json& kept) { return with_marks(kept, marks); });
}

bool nothing(const KeptCard&, const approvals::ApprovalItem&) { return false; }

// The decided items with a card whose decided draw was not answered (kept_cards.h).
Result<std::vector<approvals::ApprovalItem>> decided_items_closing(store::DataState& data) {
  auto db = data.lock_db();
  TRY(st, db->prepare("SELECT " + std::string(approvals::kApprovalColumns) +
                      " FROM approvals WHERE status IN ('sent', 'rejected', 'expired') "
                      "AND instr(notified_json, '\"closing\":true') > 0"));
  std::vector<approvals::ApprovalItem> items;
  while (true) {
    TRY(row, st.step());
    if (!row) return items;
    TRY(item, approvals::read_approval_row(st));
    items.push_back(std::move(item));
  }
}

// Takes the buttons from a message; a failure changes nothing the press needs.
void strip_buttons(const TelegramConfig& config, std::string_view token, std::int64_t chat,
                   std::int64_t message, std::stop_token stop) {
  Json body = only({{"chat_id", chat}, {"message_id", message}});
  telegram_call(kCallSeconds, body, config.api_base, token, "editMessageReplyMarkup", stop).ok();
}

}  // namespace

bool every_card(const KeptCard&, const approvals::ApprovalItem&) { return true; }

bool due_card(const KeptCard& card, const approvals::ApprovalItem& item) {
  return !card.shown || card.warned != item.handed_over;
}

bool out_of_date_card(const KeptCard& card, const approvals::ApprovalItem& item) {
  return due_card(card, item) || !card.drawn || *card.shown != card_shown(item);
}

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
  std::string text = card_text(item, job_name);
  TRY(message, telegram_send_message(config, token, text, card_buttons(item), stop));
  auto id = message.is_object() ? message.find("message_id") : message.end();
  bool has_id = id != message.end() && id->is_number_integer();
  // The chat is the paired one: without it nothing was sent.
  Json kept = kept_card_json(drawn_card(config.chat_id.value_or(0),
                                        has_id ? id->get<std::int64_t>() : 0, item, message, text));
  if (!has_id) kept["message"] = nullptr;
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
  std::vector<KeptCard> cards = kept_cards(item);
  if (cards.empty()) return ok();

  // In the item's turn, so that no draw of the pending item lands after the
  // decided text: every card of `item` loses its buttons.
  if (decided_card_text(item)) {
    return draw_cards(
        item.id,
        [&](const KeptCard& card, const approvals::ApprovalItem&) {
          return std::any_of(cards.begin(), cards.end(),
                             [&](const KeptCard& c) { return c.is(card.chat, card.message); });
        },
        stop);
  }
  if (item.status != "pending") return ok();
  // "The buttons still work" would send a mail that may have arrived
  // already: the cards say so instead, and lose Approve.
  if (item.handed_over) return draw_cards(item.id, every_card, stop);
  // Nothing can have arrived: cards drawn without Approve (the window
  // approved a warned item again, and nothing went out) get it back.
  Result<void> told = draw_cards(item.id, due_card, stop);
  Json body = only({{"chat_id", cards.front().chat},
                    {"text", not_sent_text(item)},
                    {"reply_to_message_id", cards.front().message}});
  auto replied = telegram_call(kCallSeconds, body, settings->config.api_base, settings->token,
                               "sendMessage", stop);
  if (!replied && told) return fail(std::move(replied).error());
  return told;
}

Result<void> TelegramNotifier::notify_changed(const approvals::ApprovalItem& item,
                                              std::stop_token stop) {
  return draw_cards(item.id, out_of_date_card, stop);
}

Result<void> TelegramNotifier::draw_cards(std::int64_t id, const CardPick& pick,
                                          std::stop_token stop) {
  if (!turns_.take_or_ask(id)) return ok();
  return finish_turn(id, pick, stop);
}

Result<void> TelegramNotifier::finish_turn(std::int64_t id, const CardPick& first,
                                           std::stop_token stop) {
  Result<void> outcome = ok();
  // After a change, or when asked: the cards that no longer show the item,
  // every card of an item that was decided meanwhile.
  const CardPick follow_up = [](const KeptCard& card, const approvals::ApprovalItem& item) {
    return item.status != "pending" || out_of_date_card(card, item);
  };
  const CardPick* pick = &first;
  try {
    while (true) {
      auto drawn = draw_once(id, *pick, outcome, stop);
      pick = &follow_up;
      // A change that landed while the cards were drawn is drawn now; a task
      // that asked for another look gets it before the turn goes.
      if (drawn && !stop.stop_requested()) {
        auto now = approvals::get_approval(*data_, id);
        if (now && look_of(*now, job_name(now->job_id)) != *drawn) continue;
      }
      if (turn_end_hook_) turn_end_hook_(id);
      if (!turns_.end_or_look_again(id)) return outcome;
    }
  } catch (...) {
    turns_.drop(id);
    throw;
  }
}

std::optional<std::string> TelegramNotifier::draw_once(std::int64_t id, const CardPick& pick,
                                                       Result<void>& outcome,
                                                       std::stop_token stop) {
  auto failed = [&](std::string text) {
    if (outcome) outcome = fail(std::move(text));
  };
  auto settings = read_telegram_settings(*data_);
  if (!settings) {
    cards_due_ = true;
    failed(std::move(settings).error());
    return std::nullopt;
  }
  if (!*settings) return std::nullopt;
  auto item = approvals::get_approval(*data_, id);
  if (!item) return std::nullopt;
  std::vector<KeptCard> cards;
  for (const KeptCard& card : kept_cards(*item))
    if (pick(card, *item)) cards.push_back(card);
  const std::string job = job_name(item->job_id);
  auto edit = [&](const KeptCard& card, const Json& fields) {
    Json body = only({{"chat_id", card.chat}, {"message_id", card.message}});
    body.update(fields);
    auto done = telegram_request(kCallSeconds, body, (*settings)->config.api_base,
                                 (*settings)->token, "editMessageText", stop);
    if (!done && done.error().kind != CallFailure::kNotModified) {
      failed(done.error().text);
      if (done.error().kind == CallFailure::kNoAnswer) cards_due_ = true;
    }
    return done;
  };
  if (auto text = decided_card_text(*item)) {
    draw_decided(id, cards, *text, edit);
    return look_of(*item, job);
  }
  if (item->status != "pending" || cards.empty()) return std::nullopt;

  // A card on its way to a new text counts for no press: Telegram may show
  // the new text before it answers, and a press then would decide the item
  // as the old mark says. What it holds is not known until Telegram answers.
  std::vector<KeptCard> unmarked;
  for (const KeptCard& card : cards) unmarked.push_back(undrawn_card(card));
  keep_marks(*data_, name(), id, unmarked);

  const std::string text = card_text(*item, job);
  std::vector<KeptCard> marks;
  for (const KeptCard& card : cards) {
    auto done = edit(card, only({{"text", text}, {"reply_markup", card_buttons(*item)}}));
    if (done) {
      marks.push_back(drawn_card(card.chat, card.message, *item, *done, text));
    } else if (done.error().kind == CallFailure::kNotModified) {
      marks.push_back(unchanged_card(card, *item, text));
    } else if (done.error().kind == CallFailure::kRefused) {
      marks.push_back(card);  // it still shows what it showed
    }
    // Otherwise it may show either text: no mark, drawn again later.
  }
  keep_marks(*data_, name(), id, marks);
  return look_of(*item, job);
}

void TelegramNotifier::draw_decided(std::int64_t id, const std::vector<KeptCard>& cards,
                                    const std::string& text, const Edit& edit) {
  // Marked first, so that a card whose draw gets no answer, or is cut short
  // by the end of the program, is drawn again (draw_due_cards).
  std::vector<KeptCard> closing;
  for (KeptCard card : cards) {
    card.closing = true;
    closing.push_back(card);
  }
  keep_marks(*data_, name(), id, closing);
  std::vector<KeptCard> closed;
  for (KeptCard card : cards) {
    // No reply_markup: the card loses its buttons.
    auto done = edit(card, only({{"text", text}}));
    if (!done && done.error().kind == CallFailure::kNoAnswer) continue;
    card.closing = false;  // decided, or refused for good (a deleted card)
    closed.push_back(card);
  }
  keep_marks(*data_, name(), id, closed);
}

void TelegramNotifier::draw_due_cards(std::stop_token stop) {
  if (!cards_due_.exchange(false)) return;
  auto pending = approvals::list_approvals(*data_, "pending", std::nullopt);
  auto decided = decided_items_closing(*data_);
  if (!pending || !decided) {
    cards_due_ = true;
    return;
  }
  auto draw_picked = [&](const std::vector<approvals::ApprovalItem>& items, const CardPick& pick) {
    for (const auto& item : items) {
      if (stop.stop_requested()) {
        cards_due_ = true;
        return;
      }
      std::vector<KeptCard> cards = kept_cards(item);
      if (std::any_of(cards.begin(), cards.end(),
                      [&](const KeptCard& card) { return pick(card, item); }))
        draw_cards(item.id, pick, stop).ok();
    }
  };
  draw_picked(*pending, out_of_date_card);
  draw_picked(*decided,
              [](const KeptCard& card, const approvals::ApprovalItem&) { return card.closing; });
}

void TelegramNotifier::strip_out_of_date_card(const TelegramConfig& config, std::string_view token,
                                              std::int64_t chat, std::int64_t message,
                                              std::stop_token stop) {
  auto pending = approvals::list_approvals(*data_, "pending", std::nullopt);
  if (!pending) return;
  std::optional<std::int64_t> owner;
  for (const auto& item : *pending) {
    for (const KeptCard& card : kept_cards(item))
      if (card.is(chat, message)) owner = item.id;
  }
  if (!owner) {
    strip_buttons(config, token, chat, message, stop);
    return;
  }
  // A draw on its way gives the card its buttons; in the item's turn, the
  // card is looked at as its last draw left it.
  if (!turns_.try_take(*owner)) return;
  auto item = approvals::get_approval(*data_, *owner);
  if (item && !card_shows_item(*item, chat, message))
    strip_buttons(config, token, chat, message, stop);
  finish_turn(*owner, nothing, stop).ok();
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
      approvals, notifier, id, card, [&](const Json& kept) { return with_newest_card(kept, card); },
      stop);
  // The item changed while the card was on its way (the window saved a text):
  // the card is drawn as the item is now.
  Json chat = card.value("chat", Json());
  Json message = card.value("message", Json());
  if (!chat.is_number_integer() || !message.is_number_integer()) return;
  auto this_card = [&](const KeptCard& c, const approvals::ApprovalItem& item) {
    return c.is(chat.get<std::int64_t>(), message.get<std::int64_t>()) && out_of_date_card(c, item);
  };
  notifier.draw_cards(id, this_card, stop).ok();
}

std::string TelegramNotifier::job_name(std::string_view job_id) const {
  auto it = job_names_.find(job_id);
  return it != job_names_.end() ? it->second : std::string(job_id);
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
