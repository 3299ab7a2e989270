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
  KeptCard card{*chat, *message, std::nullopt, false};
  if (auto it = kept.find("shown"); it != kept.end() && it->is_string())
    card.shown = it->get<std::string>();
  if (auto it = kept.find("warned"); it != kept.end() && it->is_boolean())
    card.warned = it->get<bool>();
  return card;
}

void set_marks(Json& entry, const KeptCard& marks) {
  if (marks.shown) {
    entry["shown"] = *marks.shown;
  } else {
    entry.erase("shown");
  }
  if (marks.warned) {
    entry["warned"] = true;
  } else {
    entry.erase("warned");
  }
}

// {"chat", "message"} and the card's marks.
Json kept_card_json(const KeptCard& card) {
  Json entry = Json::object();
  entry["chat"] = card.chat;
  entry["message"] = card.message;
  set_marks(entry, card);
  return entry;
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

KeptCard drawn_card(std::int64_t chat, std::int64_t message, const approvals::ApprovalItem& item) {
  return {chat, message, card_shown(item), item.handed_over};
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

bool is_current_card(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message) {
  std::string shown = card_shown(item);
  for (const KeptCard& card : kept_cards(item)) {
    if (card.is(chat, message)) return card.shown == shown;
  }
  return false;
}

}  // namespace tamsolix::notify::telegram
