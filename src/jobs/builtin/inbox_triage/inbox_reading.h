#pragma once

// The reading block of an inbox-triage run: on a signed-in session, under
// one 60-second limit, the INBOX opened read-only (EXAMINE), the new UIDs
// searched after the cursor (or two days back), at most 60 of them kept, and
// their messages fetched with BODY.PEEK, whole or (above 5 MiB) header only.
// Nothing on the server changes: no message gains \Seen. Each message is
// read (inbox_message) as soon as it arrived whole and only what the reader
// keeps of it stays: a run never holds 60 whole messages at once.
//
// A run makes progress whenever the server answers at all. New mail is read
// first, with the block's reconnections, and has its places among the 60
// whatever is held; then held-back mail, in the places left, each message
// with one lone try (a lost link is replaced for the next held message, from
// an allowance of its own, never the new mail's); the mail waiting for its
// draft last, each message alone and read the way it was read when it was
// sorted, so that a draft the link cannot carry never takes held mail's turn.
// A waiting message the link does not carry (too slow, or lost) waits for it
// and is counted apart. When the limit passes, or the link is lost more often than the
// block reconnects, what arrived whole is kept: the cursor moves past the
// unbroken run of new UIDs read, the rest waits for the next run, and after a
// time-out the next runs ask for smaller groups. A lost link in a FETCH is
// followed by a new connection and the group's messages one by one.
//
// A message whose lone FETCH fails (the server refuses it, or it loses a
// fresh link) is set aside and named by its header where a header FETCH
// gives it. So is one that did not arrive within the block while nothing
// else came: it is read in part (its header and the start of its text part,
// found in its structure) the next time; a message whose text still does not
// come, or comes cut before its first words, is read without it, says so, and
// gets no draft. A failure counts fully toward skipping the
// message only in a run in which other mail arrived: alone, it may be the link's fault as much as
// the message's, and counts as a quiet run (held_back.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/cursor.h"
#include "jobs/builtin/inbox_triage/drafts_waiting.h"
#include "jobs/builtin/inbox_triage/held_back.h"
#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "mail/imap/imap_connect.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::jobs::triage {

inline constexpr std::size_t kMaxMessages = 60;
inline constexpr std::uint64_t kLargeMessageBytes = 5242880;
// Whole messages are fetched in groups of at most this many bytes (or one
// larger message), so a run's peak memory stays near one group.
inline constexpr std::uint64_t kFetchGroupBytes = 16777216;
// New connections a block makes after a lost link before it stops reading
// new mail; held-back mail has as many of its own.
inline constexpr int kMaxReconnects = 3;
// A message read in part: its header and at most this many bytes of its
// text part.
inline constexpr std::size_t kPartTextBytes = 65536;
// Messages waiting for their draft fetched again per run: the drafts a run
// may propose.
inline constexpr std::size_t kWaitingFetchedPerRun = 5;

struct ReadRequest {
  std::optional<Cursor> stored;  // the job's cursor for this mailbox
  // Messages held back by earlier runs (of this INBOX numbering): fetched
  // again by UID after the new ones, within the 60, or skipped once enough
  // runs held them back.
  std::optional<HeldBack> held;
  // Needs-you mail whose drafts follow: the oldest few fetched again.
  std::optional<DraftsWaiting> waiting;
  // Messages per FETCH since a run ran out of time; none: by size alone.
  std::optional<std::size_t> group_limit;
  std::chrono::system_clock::time_point now;
};

struct InboxRead {
  std::uint32_t uid_validity = 0;  // as EXAMINE reported it, or 0
  Cursor new_cursor;
  bool more_waiting = false;           // the block left mail for the next run
  std::vector<InboxMessage> messages;  // ascending UIDs
  // Messages whose lone FETCH failed (refused, a lost link, a malformed
  // answer, too slow) in a run in which other mail arrived: a fault of that
  // message, not of the link. Named by sender and subject, or by arrival
  // date and size.
  std::vector<HeldMail> unreadable;
  // The same in a run in which nothing else arrived: set aside and named, but
  // not counted against the message.
  std::vector<HeldMail> uncounted;
  // Messages held back by enough runs: not fetched again.
  std::vector<HeldMail> skipped;
  // Held back by earlier runs and not reached by this one: counted no further.
  std::vector<HeldMail> unreached;
  // What the server said of each fetched UID's size and arrival date.
  std::map<std::uint32_t, HeldMail> arrivals;
  // Mail waiting for its draft, fetched again now, ascending UIDs.
  std::vector<InboxMessage> to_draft;
  // Waiting UIDs beyond the ones fetched per run, still to draft later.
  std::vector<std::uint32_t> still_waiting;
  // Waiting UIDs due now that the link did not carry: it ran out of time or
  // was lost before or while they came. Still to draft, when the link allows.
  std::vector<std::uint32_t> waiting_for_link;
  // New messages this run took up that are still on the server, read or not.
  std::size_t new_count = 0;
  // The new UIDs this run accounts for (read, set aside or gone meanwhile):
  // those up to the new cursor, ascending.
  std::vector<std::uint32_t> fresh;
  // Why reading stopped before all was read; the run goes on with what came.
  std::optional<mail::MailError> cut_short;
  // Messages per FETCH for the next run; none: by size alone.
  std::optional<std::size_t> next_group_limit;
};

// "101,102,105": decimal, no blanks, no ranges.
std::string uid_list(const std::vector<std::uint32_t>& uids);

// Opens a signed-in session of the run's mailbox.
using SessionSource = std::function<mail::imap::SessionResult()>;

// The block under the "reading new mail" limit, on sessions from `open`
// (the first, and one per reconnection); each is logged out or dropped by the
// end. Reading the fetched bytes runs outside the limit, and so do the
// reconnections (which have limits of their own): a message that is slow to
// parse is not a slow server. Fails, holding back nothing, when no session
// opens, when EXAMINE, SEARCH or the sizes fail, when the server refuses
// several messages and gives none, and when reading new mail stopped before
// any message arrived or could be set aside. Once signed in, a lost link is
// never told as a server that cannot be reached.
Result<InboxRead, mail::MailError> read_new_mail(const SessionSource& open,
                                                 const ReadRequest& request);

}  // namespace tamsolix::jobs::triage
