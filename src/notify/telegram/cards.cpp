#include "notify/telegram/cards.h"

#include <cstdio>

#include "notify/telegram/texts.h"
#include "util/text.h"

namespace tamsolix::notify::telegram {

std::string card_text(const approvals::ApprovalItem& item, std::string_view job_name) {
  std::string text = util::format_text(texts::kCardHead, {job_name, std::to_string(item.id)});
  if (item.to_addr) text += util::format_text(texts::kCardTo, {*item.to_addr});
  if (item.subject) text += util::format_text(texts::kCardSubject, {*item.subject});
  if (item.error) text += util::format_text(texts::kCardLastError, {*item.error});
  text += "\n";
  std::string_view body = item.body ? std::string_view(*item.body) : std::string_view();
  if (util::count_chars(body) > kCardBodyChars) {
    text += util::truncate_chars(body, kCardBodyChars);
    text += texts::kCardBodyCut;
  } else {
    text += body;
  }
  return text;
}

Json card_buttons(const approvals::ApprovalItem& item) {
  std::string n = std::to_string(item.id);
  auto button = [](std::string_view text, std::string data) {
    Json b = Json::object();
    b["text"] = std::string(text);
    b["callback_data"] = std::move(data);
    return b;
  };
  Json markup = Json::object();
  Json row = Json::array();
  if (!item.handed_over) row.push_back(button(texts::kButtonApprove, "a:" + n));
  row.push_back(button(texts::kButtonEdit, "e:" + n));
  row.push_back(button(texts::kButtonSkip, "s:" + n));
  markup["inline_keyboard"] = Json::array({std::move(row)});
  return markup;
}

namespace {

// 64-bit FNV-1a: stable across builds and versions, as a stored value must be.
// It only tells a change apart from none; nothing depends on it being secret.
std::string short_hash(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::string card_shown(const approvals::ApprovalItem& item) {
  Json what = Json::array({item.job_id, item.kind, or_null(item.to_addr), or_null(item.subject),
                           or_null(item.body), item.meta_json});
  return short_hash(what.dump());
}

std::string card_text_mark(std::string_view text) {
  return short_hash(util::trim_unicode_space(text));
}

std::optional<std::string> decided_card_text(const approvals::ApprovalItem& item) {
  std::string_view label;
  if (item.status == "sent") {
    label = texts::kLabelSent;
  } else if (item.status == "rejected") {
    label = texts::kLabelSkipped;
  } else if (item.status == "expired") {
    label = texts::kLabelExpired;
  } else {
    return std::nullopt;
  }
  std::string what = item.subject ? *item.subject : item.to_addr ? *item.to_addr : std::string();
  return util::format_text(texts::kDecidedCard, {label, std::to_string(item.id), what});
}

std::string not_sent_text(const approvals::ApprovalItem& item) {
  return util::format_text(texts::kNotSentReply,
                           {item.error ? *item.error : std::string(texts::kUnknownError)});
}

std::string digest_message(std::string_view title, std::string_view text) {
  std::string message = util::format_text(texts::kDigest, {title, text});
  if (util::count_chars(message) <= kDigestChars) return message;
  return util::truncate_chars(message, kDigestCutChars) + std::string(texts::kDigestCut);
}

}  // namespace tamsolix::notify::telegram
