#pragma once

// The reading block of an inbox-triage run: on a signed-in session, under
// one 60-second limit, the INBOX opened read-only (EXAMINE), the new UIDs
// searched after the cursor (or two days back), at most 60 of them kept, and
// their messages fetched with BODY.PEEK, whole or (above 5 MiB) header only.
// Nothing on the server changes: no message gains \Seen. Each message is
// read (inbox_message) as soon as its group of fetches arrived and only what
// the reader keeps of it stays: a run never holds 60 whole messages at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/cursor.h"
#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/unreadable.h"
#include "mail/imap/imap_client.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::jobs::triage {

inline constexpr std::size_t kMaxMessages = 60;
inline constexpr std::uint64_t kLargeMessageBytes = 5242880;
// Whole messages are fetched in groups of at most this many bytes (or one
// larger message), so a run's peak memory stays near one group.
inline constexpr std::uint64_t kFetchGroupBytes = 16777216;

struct InboxRead {
  std::uint32_t uid_validity = 0;  // as EXAMINE reported it, or 0
  Cursor new_cursor;
  std::vector<InboxMessage> messages;    // ascending UIDs
  std::vector<UnreadableMail> left_out;  // new messages left out after failed runs
};

// What the block set out to fetch, known once the search answered; kept also
// when a later command fails.
struct ReadAttempt {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;
};

// "101,102,105": decimal, no blanks, no ranges.
std::string uid_list(const std::vector<std::uint32_t>& uids);

// The block under the "reading new mail" limit. `stored` is the job's cursor
// for this mailbox, when it has one; the messages of `unreadable` are left
// out when failed runs reached the count and the INBOX kept its numbering.
Result<InboxRead, mail::MailError> read_new_mail(mail::imap::ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 const std::optional<Unreadable>& unreadable,
                                                 std::chrono::system_clock::time_point now,
                                                 ReadAttempt& tried);

}  // namespace tamsolix::jobs::triage
