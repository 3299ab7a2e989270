#include "notify/telegram/poll_loop.h"

#include <charconv>
#include <exception>
#include <functional>

#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "approvals/texts.h"
#include "notify/telegram/texts.h"
#include "util/runtime.h"
#include "util/text.h"

namespace tamsolix::notify::telegram {
namespace {

// A member of a JSON object by path; null when any step is missing.
const Json* member(const Json& value, std::initializer_list<const char*> path) {
  const Json* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::int64_t> integer_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* v = member(value, path);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return v->get<std::int64_t>();
}

std::string text_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* v = member(value, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_id(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string digits = (negative ? "-" : "") + std::string(s);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// The card a press carries: its message as the chat showed it at the press.
PressedCard pressed_card(const Json& query, std::int64_t chat, std::int64_t message) {
  PressedCard pressed;
  pressed.chat = chat;
  pressed.message = message;
  const Json* text = member(query, {"message", "text"});
  if (text && text->is_string()) pressed.text = text->get<std::string>();
  pressed.edit_date = integer_at(query, {"message", "edit_date"}).value_or(0);
  return pressed;
}

bool same_pairing(const TelegramConfig& a, const TelegramConfig& b) {
  return a.pairing_code == b.pairing_code && a.pairing_until == b.pairing_until &&
         a.pairing_misses == b.pairing_misses && a.pairing_notice == b.pairing_notice;
}

// Takes into `stored` what the loop changed since it read `base`, but only
// where no one else changed the stored record since: a code that telegram_pair
// stored while the batch was handled stays.
void merge_changes(TelegramConfig& stored, const TelegramConfig& base, const TelegramConfig& mine) {
  if (mine.chat_id != base.chat_id && stored.chat_id == base.chat_id) stored.chat_id = mine.chat_id;
  if (!same_pairing(mine, base) && same_pairing(stored, base)) {
    stored.pairing_code = mine.pairing_code;
    stored.pairing_until = mine.pairing_until;
    stored.pairing_misses = mine.pairing_misses;
    stored.pairing_notice = mine.pairing_notice;
  }
  if (mine.pending_edit != base.pending_edit && stored.pending_edit == base.pending_edit)
    stored.pending_edit = mine.pending_edit;
  stored.offset = std::max(stored.offset, mine.offset);
}

// What an update asks for outside the record: texts, answers, decisions.
using Action = std::function<void()>;

// One batch of updates, handled on the loop's own copy of the record.
class Batch {
 public:
  Batch(TelegramNotifier& notifier, approvals::ApprovalsState& approvals,
        std::int64_t connection_id, TelegramConfig record, std::string token, std::stop_token stop)
      : notifier_(notifier),
        approvals_(approvals),
        connection_id_(connection_id),
        base_(record),
        record_(std::move(record)),
        token_(std::move(token)),
        stop_(stop) {}

  // Whether the batch's bot is no longer the one set up; nothing more of the
  // batch may be handled or stored then.
  bool gone() const { return gone_; }

  // An update is acted on at most once: the offset past it is stored before
  // anything is done for it. Telegram hands back every update that the stored
  // offset has not passed, so acting first and storing after sent a mail
  // twice when the program ended during the send (or a save failed): the
  // same press came back at the next start and approved the item again. A
  // press lost between the two costs the owner one more press, which the
  // card still offers.
  Result<void> handle(const Json& update) {
    // An update whose id is not past the stored offset was claimed before
    // (or cannot be claimed at all): it is not acted on again.
    auto id = integer_at(update, {"update_id"});
    if (!id || *id < record_.offset || *id == INT64_MAX) return ok();
    record_.offset = *id + 1;
    Action action;
    if (const Json* message = member(update, {"message"})) {
      action = handle_message(*message);
    } else if (const Json* query = member(update, {"callback_query"})) {
      // A store that cannot be read ends the cycle with the press not taken.
      TRY(button, handle_button(*query));
      action = std::move(button);
    }
    TRY_VOID(save());
    if (!gone_ && action) action();
    return ok();
  }

 private:
  Result<void> save() {
    TRY(stored, update_telegram_config(
                    notifier_.data(), connection_id_,
                    [&](TelegramConfig& c) { merge_changes(c, base_, record_); }, token_));
    if (!stored) {
      // The bot was removed or replaced while this batch was handled (a new
      // bot can get the old one's connection id): the rest is the old bot's.
      gone_ = true;
      return ok();
    }
    base_ = record_ = std::move(*stored);
    return ok();
  }

  void say(std::string_view text) {
    telegram_send_message(record_, token_, text, std::nullopt, stop_).ok();
  }

  bool from_paired_chat(const std::optional<std::int64_t>& chat) const {
    return chat && record_.chat_id && *chat == *record_.chat_id;
  }

  // The handlers change the record at once (it is stored with the update's
  // offset) and give what is to be done outside it, once the update is claimed.
  Action handle_message(const Json& message) {
    auto chat = integer_at(message, {"chat", "id"});
    std::string text(util::trim_unicode_space(text_at(message, {"text"})));

    if (record_.pairing_code && chat && pairing_open(record_)) {
      if (text == *record_.pairing_code) {
        record_.chat_id = chat;
        record_.pairing_code.reset();
        record_.pairing_until.reset();
        return [this] { say(texts::kPaired); };
      }
      if (!from_paired_chat(chat)) {
        if (++record_.pairing_misses >= kMaxPairingMisses) {
          record_.pairing_code.reset();
          record_.pairing_until.reset();
          record_.pairing_notice = std::string(texts::kCodeClosed);
        }
      }
    }
    // Other chats get no answer, and a pending edit is not theirs to take.
    if (!from_paired_chat(chat)) return {};

    auto edit = std::exchange(record_.pending_edit, std::nullopt);
    if (!edit) return [this] { say(texts::kUseButtons); };
    return [this, id = *edit, text = std::move(text)] { take_edit(id, text); };
  }

  void take_edit(std::int64_t id, const std::string& text) {
    auto edited = approvals::edit_approval(approvals_.data(), id, text);
    if (!edited) {
      say(util::format_text(texts::kEditRefused, {std::to_string(id), edited.error()}));
      return;
    }
    auto card = send_approval_card(record_, token_, *edited,
                                   approvals_.job_display_name(edited->job_id), stop_);
    // Kept beside the first card, so that a decision edits both.
    if (card) keep_replacement_card(approvals_, notifier_, id, std::move(*card), stop_);
  }

  Result<Action> handle_button(const Json& query) {
    auto chat = integer_at(query, {"message", "chat", "id"});
    if (!from_paired_chat(chat)) return Action();  // not even an answer
    std::string query_id = text_at(query, {"id"});
    std::string data = text_at(query, {"data"});
    auto colon = data.find(':');
    if (colon == std::string::npos) return Action();
    auto id = parse_id(std::string_view(data).substr(colon + 1));
    if (!id) return Action();
    std::string_view action = std::string_view(data).substr(0, colon);
    if (action != "a" && action != "s" && action != "e") {
      record_.pending_edit.reset();
      return Action();
    }

    // The buttons name only the item's number, which a new item gets again
    // after "Delete everything", and the item may have changed since its card
    // was drawn, also between the press and this moment (presses wait here
    // behind the sends of the presses before them): the press counts only
    // when the card it carries, as the chat showed it at the press, is the
    // card as last drawn, and that draw shows the item as it is now. Approve
    // and Skip check it again when they decide, in one step with the decision.
    auto message = integer_at(query, {"message", "message_id"});
    std::optional<approvals::ApprovalItem> item;
    {
      auto db = approvals_.data().lock_db();
      TRY(found, approvals::query_approval(*db, *id));
      item = std::move(found);
    }
    std::optional<PressedCard> pressed;
    if (message) pressed = pressed_card(query, *chat, *message);
    if (!item || !pressed || !is_current_card(*item, *pressed)) {
      // A press that does not count leaves an edit waiting for its text.
      return Action(
          [this, query_id, chat = *chat, message] { refuse_out_of_date(query_id, chat, message); });
    }
    if (action != "e") record_.pending_edit.reset();
    // Its mail may already have reached them: only the window, where the
    // warning shows, approves it again. The card is drawn as the item is.
    if (action == "a" && item->status == "pending" && item->handed_over) {
      return Action([this, query_id, id = *id] {
        answer(query_id, std::string(approvals::texts::kCheckInTheWindow));
        notifier_.draw_cards(id, due_card, stop_).ok();
      });
    }

    if (action == "a" || action == "s") {
      return [this, id = *id, approve = action == "a", query_id, pressed = *pressed] {
        decide(id, approve, query_id, pressed);
      };
    }
    record_.pending_edit = id;
    return [this, id = *id, query_id] {
      say(util::format_text(texts::kEditPrompt, {std::to_string(id)}));
      answer(query_id, std::string(texts::kAnswerWaiting));
    };
  }

  // The decision is taken only while the card as pressed is still the card
  // as last drawn for the item as it is: an edit saved in the window, and
  // drawn, between the press and the claim sent a text the pressed card
  // never showed.
  void decide(std::int64_t id, bool approve, const std::string& query_id,
              const PressedCard& pressed) {
    bool out_of_date = false;
    auto as_pressed = [&](const approvals::ApprovalItem& now) -> std::optional<std::string> {
      out_of_date = !is_current_card(now, pressed);
      if (out_of_date) return std::string(texts::kAnswerOutOfDate);
      return std::nullopt;
    };
    auto decided = approvals::decide_approval(
        approvals_, id,
        approve ? approvals::DecideAction::kApprove : approvals::DecideAction::kSkip, "phone",
        stop_, as_pressed);
    if (out_of_date) {
      refuse_out_of_date(query_id, pressed.chat, pressed.message);
      return;
    }
    answer(query_id, decided ? std::string(approve ? texts::kAnswerSent : texts::kAnswerSkipped)
                             : std::move(decided).error());
  }

  void refuse_out_of_date(const std::string& query_id, std::int64_t chat,
                          std::optional<std::int64_t> message) {
    answer(query_id, std::string(texts::kAnswerOutOfDate));
    if (message) notifier_.strip_out_of_date_card(record_, token_, chat, *message, stop_);
  }

  void answer(const std::string& query_id, const std::string& text) {
    Json body = Json::object();
    body["callback_query_id"] = query_id;
    body["text"] = util::truncate_chars(text, kAnswerChars);
    telegram_call(kAnswerCallbackSeconds, body, record_.api_base, token_, "answerCallbackQuery",
                  stop_)
        .ok();
  }

  TelegramNotifier& notifier_;
  approvals::ApprovalsState& approvals_;
  const std::int64_t connection_id_;
  TelegramConfig base_;    // the record as last read or stored
  TelegramConfig record_;  // the loop's working copy
  const std::string token_;
  std::stop_token stop_;
  bool gone_ = false;
};

}  // namespace

Result<void> poll_cycle(TelegramNotifier& notifier, approvals::ApprovalsState& approvals,
                        int long_poll_seconds, std::stop_token stop) {
  TRY(before, read_telegram_settings(notifier.data()));
  if (!before) return ok();
  if (!before->config.chat_id && !pairing_open(before->config)) return ok();

  Json body = Json::object();
  body["offset"] = before->config.offset;
  body["timeout"] = long_poll_seconds;
  body["allowed_updates"] = Json::array({"message", "callback_query"});
  TRY(updates, telegram_call(long_poll_seconds + kLongPollExtraSeconds, body,
                             before->config.api_base, before->token, "getUpdates", stop));
  if (!updates.is_array() || updates.empty()) return ok();

  // Read again: a code shown or a bot removed while the long poll waited.
  TRY(now, read_telegram_settings(notifier.data()));
  if (!now) return ok();
  // A bot replaced while the long poll waited: these updates are the old
  // bot's, and its offset means nothing to the new one. Merging it in would
  // make getUpdates skip the new bot's first messages, the pairing code among
  // them; the batch is dropped instead.
  // Ids are used again after a disconnect, so the bot itself is compared too.
  if (now->connection_id != before->connection_id || now->token != before->token) return ok();

  TelegramConfig record = now->config;
  record.offset = std::max(before->config.offset, now->config.offset);
  Batch batch(notifier, approvals, now->connection_id, std::move(record), before->token, stop);
  for (const Json& update : updates) {
    if (stop.stop_requested() || batch.gone()) break;
    TRY_VOID(batch.handle(update));
  }
  return ok();
}

void telegram_poll_loop(TelegramNotifier& notifier, approvals::ApprovalsState& approvals,
                        PollTiming timing, std::stop_token stop) {
  while (!stop.stop_requested()) {
    Result<void> cycle = ok();
    // The loop must outlive any one bad cycle.
    try {
      // Before presses are read: at start the cards an earlier version kept
      // without marks, and those of items whose mail may have arrived; then
      // every card whose draw got no answer, until Telegram answers.
      if (notifier.cards_due()) notifier.draw_due_cards(stop);
      cycle = poll_cycle(notifier, approvals, timing.long_poll_seconds, stop);
    } catch (const std::exception& e) {
      cycle = fail(std::string(e.what()));
    }
    if (stop.stop_requested()) return;
    if (!cycle) {
      notifier.set_last_error(std::move(cycle).error());
      util::sleep_for(timing.failure_wait, stop);
      continue;
    }
    notifier.set_last_error(std::nullopt);
    TelegramStatus status = telegram_status(notifier);
    // While paired or pairing, the long poll itself is the wait.
    if (status.paired || status.pairing_code) continue;
    util::sleep_for(timing.idle_wait, stop);
  }
}

std::stop_source start_telegram_poll_loop(std::shared_ptr<TelegramNotifier> notifier,
                                          std::shared_ptr<approvals::ApprovalsState> approvals,
                                          PollTiming timing) {
  return util::spawn_stoppable("telegram-poll",
                               [notifier, approvals, timing](std::stop_token stop) {
                                 telegram_poll_loop(*notifier, *approvals, timing, stop);
                               });
}

}  // namespace tamsolix::notify::telegram
