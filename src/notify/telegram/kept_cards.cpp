#include "notify/telegram/kept_cards.h"

#include "notify/telegram/cards.h"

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

std::optional<KeptCard> card_of(const Json& kept) {
  auto chat = kept_id(kept, "chat");
  auto message = kept_id(kept, "message");
  if (!chat || !message) return std::nullopt;
  KeptCard card;
  card.chat = *chat;
  card.message = *message;
  if (auto it = kept.find("shown"); it != kept.end() && it->is_string())
    card.shown = it->get<std::string>();
  if (auto it = kept.find("drawn"); it != kept.end() && it->is_string())
    card.drawn = it->get<std::string>();
  card.edited = kept_id(kept, "edited");
  if (auto it = kept.find("warned"); it != kept.end() && it->is_boolean())
    card.warned = it->get<bool>();
  if (auto it = kept.find("closing"); it != kept.end() && it->is_boolean())
    card.closing = it->get<bool>();
  return card;
}

template <typename T>
void set_or_erase(Json& entry, const char* key, const std::optional<T>& value) {
  if (value) {
    entry[key] = *value;
  } else {
    entry.erase(key);
  }
}

void set_flag(Json& entry, const char* key, bool on) {
  if (on) {
    entry[key] = true;
  } else {
    entry.erase(key);
  }
}

void set_marks(Json& entry, const KeptCard& marks) {
  set_or_erase(entry, "shown", marks.shown);
  set_or_erase(entry, "drawn", marks.drawn);
  set_or_erase(entry, "edited", marks.edited);
  set_flag(entry, "warned", marks.warned);
  set_flag(entry, "closing", marks.closing);
}

}  // namespace

std::vector<KeptCard> kept_cards(const approvals::ApprovalItem& item) {
  Json notified = Json::parse(item.notified_json, nullptr, false);
  Json kept = notified.is_object() && notified.contains("telegram") ? notified["telegram"] : Json();
  std::vector<KeptCard> cards;
  if (auto newest = card_of(kept)) cards.push_back(*newest);
  if (!kept.is_object() || !kept.contains("earlier") || !kept["earlier"].is_array()) return cards;
  for (const Json& earlier : kept["earlier"]) {
    if (auto card = card_of(earlier)) cards.push_back(*card);
  }
  return cards;
}

Json kept_card_json(const KeptCard& card) {
  Json entry = Json::object();
  entry["chat"] = card.chat;
  entry["message"] = card.message;
  set_marks(entry, card);
  return entry;
}

KeptCard drawn_card(std::int64_t chat, std::int64_t message, const approvals::ApprovalItem& item,
                    const Json& answered, std::string_view asked) {
  KeptCard card;
  card.chat = chat;
  card.message = message;
  card.shown = card_shown(item);
  card.warned = item.handed_over;
  auto text = answered.is_object() ? answered.find("text") : answered.end();
  card.drawn = card_text_mark(text != answered.end() && text->is_string()
                                  ? std::string_view(text->get_ref<const std::string&>())
                                  : asked);
  // A message Telegram gives without an edit_date was never edited.
  if (answered.is_object()) card.edited = kept_id(answered, "edit_date").value_or(0);
  return card;
}

KeptCard unchanged_card(const KeptCard& card, const approvals::ApprovalItem& item,
                        std::string_view asked) {
  KeptCard out = card;
  out.shown = card_shown(item);
  out.warned = item.handed_over;
  out.closing = false;
  // What Telegram answered last still stands; only without it is the text
  // asked for all there is to go by.
  if (!card.drawn) {
    out.drawn = card_text_mark(asked);
    out.edited.reset();
  }
  return out;
}

KeptCard undrawn_card(const KeptCard& card) {
  KeptCard out = card;
  out.shown.reset();
  out.drawn.reset();
  out.edited.reset();
  return out;
}

Json with_newest_card(const Json& kept, const Json& fresh) {
  Json earlier = Json::array();
  if (kept.is_object() && kept.contains("earlier") && kept["earlier"].is_array())
    earlier = kept["earlier"];
  // The card that was the newest keeps its marks: it still shows what it showed.
  if (auto newest = card_of(kept)) earlier.push_back(kept_card_json(*newest));
  Json out = fresh;
  out["earlier"] = std::move(earlier);
  return out;
}

Json with_marks(const Json& kept, const std::vector<KeptCard>& marks) {
  Json out = kept;
  if (!out.is_object()) return out;
  auto mark = [&](Json& entry) {
    auto card = card_of(entry);
    if (!card) return;
    for (const KeptCard& m : marks)
      if (m.is(card->chat, card->message)) set_marks(entry, m);
  };
  mark(out);
  if (out.contains("earlier") && out["earlier"].is_array())
    for (Json& entry : out["earlier"]) mark(entry);
  return out;
}

bool card_shows_item(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message) {
  for (const KeptCard& card : kept_cards(item)) {
    if (card.is(chat, message)) return card.shown == card_shown(item);
  }
  return false;
}

bool is_current_card(const approvals::ApprovalItem& item, const PressedCard& pressed) {
  for (const KeptCard& card : kept_cards(item)) {
    if (!card.is(pressed.chat, pressed.message)) continue;
    if (card.shown != card_shown(item) || !card.drawn || !pressed.text) return false;
    if (*card.drawn != card_text_mark(*pressed.text)) return false;
    return !card.edited || *card.edited == pressed.edit_date;
  }
  return false;
}

}  // namespace tamsolix::notify::telegram
