#pragma once

// One message fetched from the INBOX, read into the few values the triage
// works with: the rules, the AI prompts, the reply drafts and the run. All
// that reaches an AI model from a message passes through this record, so the
// caps on its texts bound what a prompt can hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/part_content.h"

namespace tamsolix::jobs::triage {

struct InboxMessage {
  std::uint32_t uid = 0;
  std::optional<std::string> from;       // the first mailbox's address
  std::optional<std::string> from_name;  // that mailbox's display name
  std::optional<std::string> reply_to;   // the first Reply-To mailbox's address
  std::string subject;                   // decoded; "" without a Subject
  // "2024-03-05T09:15:00+01:00" in the sender's zone ("Z" for +00:00).
  std::optional<std::string> date;
  std::optional<std::string> message_id;  // "<id>"
  std::vector<std::string> references;    // "<id>" each, in header order
  std::string head;  // the first 1500 characters of the body text, before cutting
  std::string text;  // quotes and signatures cut, tidied, at most 8000 characters
  std::vector<std::string> attachments;  // file names, in part order
  std::optional<std::string> precedence;
  bool list_unsubscribe = false;
  bool list_id = false;
  bool auto_submitted = false;
  bool unsubscribe_text = false;  // an unsubscribe word near the end of the body
  // A delivery or read report (multipart/report): no reply goes to it,
  // whatever address it came from.
  bool report = false;
  // Why the body text is not in the record (a placeholder stands in `text`):
  // the AI got none, so no reply is drafted from it.
  std::optional<std::string> text_not_read;
  // Read in part (its header and the start of its text part): a link too
  // slow for it whole reads it that way again for its draft.
  bool read_in_part = false;
};

inline constexpr std::size_t kHeadChars = 1500;
inline constexpr std::size_t kTextChars = 8000;
inline constexpr std::size_t kUnsubscribeTailChars = 2500;

// Reads one fetched message: the whole RFC 822 message, or with
// `header_only` its header section alone. Never fails: bytes the MIME parser
// rejects give a record with the subject "(could not read this message)"; a
// header-only message has the large-message placeholder as its text. Every
// text in the record is valid UTF-8. Pure and re-entrant.
//
// A text that shows no words once quotes and signatures are cut (zero-width
// characters count as none) is marked as not read, with the reason the owner
// would see (part_content.h), unless the message holds nothing else and its
// text was blank or a signature. `beside` adds what parts of the message
// that are not in `raw` hold: a text part read alone (text_part.h) is judged
// as the whole message would be.
InboxMessage read_inbox_message(std::uint32_t uid, std::string_view raw, bool header_only,
                                const std::vector<PartContent>& beside = {});

}  // namespace tamsolix::jobs::triage
