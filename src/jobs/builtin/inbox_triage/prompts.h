#pragma once

// What the AI is sent: the system texts of the sort and of the reply drafts,
// and one block per email in which everything the sender wrote is fenced off
// as data between <untrusted_email> tags.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/inbox_message.h"

namespace tamsolix::jobs::triage {

inline constexpr std::size_t kSortTextChars = 2500;
inline constexpr std::size_t kReplyTextChars = 8000;
inline constexpr std::size_t kSortBatch = 10;
// The sender's name and address, the subject and each attachment name are
// cut to this many characters in a block; the line of attachment names to
// kAttachmentLineChars.
inline constexpr std::size_t kHeaderTextChars = 300;
inline constexpr std::size_t kAttachmentLineChars = 1000;
inline constexpr std::uint32_t kReplyMaxTokens = 700;

// 200 + 60 per email.
std::uint32_t sort_max_tokens(std::size_t emails);

// The safety notice both system texts carry.
extern const std::string_view kSafetyNotice;

// "Display Name <address>", or the address alone without a display name.
std::string owner_text(const std::optional<std::string>& display_name, std::string_view email);

std::string sort_prompt(std::string_view owner, std::string_view instructions);
std::string reply_prompt(std::string_view owner, std::string_view instructions);

// From, Subject, Date, Attachments (each cut to kHeaderTextChars), an empty
// line and the text cut to `cap` characters, between the block's tags (with id="N" when an id is
// given). Anything in it that looks like the block's own tag is turned into a quoted-email tag, so
// a message cannot end its block early.
std::string render_email_block(std::optional<std::uint64_t> id, const InboxMessage& message,
                               std::size_t cap);

// The blocks of one sort batch, numbered from 1, one empty line apart.
std::string sort_batch_prompt(const std::vector<const InboxMessage*>& batch);

}  // namespace tamsolix::jobs::triage
