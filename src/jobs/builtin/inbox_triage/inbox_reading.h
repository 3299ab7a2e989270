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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/cursor.h"
#include "jobs/builtin/inbox_triage/held_back.h"
#include "jobs/builtin/inbox_triage/inbox_message.h"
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
  bool more_waiting = false;           // the block fetched as many as it may
  std::vector<InboxMessage> messages;  // ascending UIDs
  // Messages whose FETCH alone the server refused (NO or BAD): a fault of
  // that message, not of the link. Named by arrival date and size.
  std::vector<HeldMail> unreadable;
  // Messages held back by enough runs: not fetched again.
  std::vector<HeldMail> skipped;
  // What the server said of each fetched UID's size and arrival date.
  std::map<std::uint32_t, HeldMail> arrivals;
};

// "101,102,105": decimal, no blanks, no ranges.
std::string uid_list(const std::vector<std::uint32_t>& uids);

// The block under the "reading new mail" limit. `stored` is the job's cursor
// for this mailbox, when it has one. The messages `held` back by earlier runs
// (of this INBOX numbering) are fetched again by UID before the new ones,
// within the 60, or skipped once enough runs held them back. Reading the
// fetched bytes runs outside the limit: a message that is slow to parse is
// not a slow server. A closed connection, an I/O error or the limit fail the
// block and hold back nothing.
Result<InboxRead, mail::MailError> read_new_mail(mail::imap::ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 const std::optional<HeldBack>& held,
                                                 std::chrono::system_clock::time_point now);

}  // namespace tamsolix::jobs::triage
