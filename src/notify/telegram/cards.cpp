#include "notify/telegram/cards.h"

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

Json card_buttons(std::int64_t id) {
  std::string n = std::to_string(id);
  auto button = [](std::string_view text, std::string data) {
    Json b = Json::object();
    b["text"] = std::string(text);
    b["callback_data"] = std::move(data);
    return b;
  };
  Json markup = Json::object();
  markup["inline_keyboard"] = Json::array({Json::array({
      button(texts::kButtonApprove, "a:" + n),
      button(texts::kButtonEdit, "e:" + n),
      button(texts::kButtonSkip, "s:" + n),
  })});
  return markup;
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
