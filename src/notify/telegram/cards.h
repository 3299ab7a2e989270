#pragma once

// The texts of the approval cards in the paired chat and of the digest.

#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_item.h"
#include "util/json.h"

namespace tamsolix::notify::telegram {

// The longest body a card carries whole, and the longest digest message.
inline constexpr std::size_t kCardBodyChars = 3500;
inline constexpr std::size_t kDigestChars = 4000;
inline constexpr std::size_t kDigestCutChars = 3990;

// Head line (job and id), To, Subject, the last failure, an empty line, the
// body (cut after kCardBodyChars characters with a note).
std::string card_text(const approvals::ApprovalItem& item, std::string_view job_name);

// One row of buttons: Approve "a:<id>", Edit "e:<id>", Skip "s:<id>"; no
// Approve for an item whose mail may already have reached the recipient.
Json card_buttons(const approvals::ApprovalItem& item);

// What a card shows of its item that a press decides on (recipient, subject,
// text, the mail's details), as a short stable text: a press on a card whose
// item no longer gives the same is out of date.
std::string card_shown(const approvals::ApprovalItem& item);

// A card's text as Telegram holds it, as a short stable text: the text of the
// message a press carries against the text a draw left on it. White space at
// either end does not count, as Telegram drops it from what it stores.
std::string card_text_mark(std::string_view text);

// The whole text of a decided card ("✅ Sent · #7 Subject"), for an item that
// was sent, skipped or expired; none for any other status.
std::optional<std::string> decided_card_text(const approvals::ApprovalItem& item);

// The reply under a card whose item could not be sent.
std::string not_sent_text(const approvals::ApprovalItem& item);

// "<title>\n\n<text>", cut to its first 3990 characters and "\n…" when it
// is longer than 4000.
std::string digest_message(std::string_view title, std::string_view text);

}  // namespace tamsolix::notify::telegram
