#pragma once

// The reading block of an inbox-triage run: on a signed-in session, under
// one 60-second limit, the INBOX opened read-only (EXAMINE), the new UIDs
// searched after the cursor (or two days back), at most 60 of them kept, and
// their messages fetched with BODY.PEEK, whole or (above 5 MiB) header only.
// Nothing on the server changes: no message gains \Seen.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/cursor.h"
#include "mail/imap/imap_client.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::jobs::triage {

inline constexpr std::size_t kMaxMessages = 60;
inline constexpr std::uint64_t kLargeMessageBytes = 5242880;

struct FetchedMail {
  std::uint32_t uid = 0;
  std::string raw;  // the whole message, or its header section
  bool header_only = false;
};

struct InboxRead {
  std::uint32_t uid_validity = 0;  // as EXAMINE reported it, or 0
  Cursor new_cursor;
  std::vector<FetchedMail> messages;  // ascending UIDs
};

// "101,102,105": decimal, no blanks, no ranges.
std::string uid_list(const std::vector<std::uint32_t>& uids);

// The block under the "reading new mail" limit. `stored` is the job's cursor
// for this mailbox, when it has one.
Result<InboxRead, mail::MailError> read_new_mail(mail::imap::ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 std::chrono::system_clock::time_point now);

}  // namespace tamsolix::jobs::triage
