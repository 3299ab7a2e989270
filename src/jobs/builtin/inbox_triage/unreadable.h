#pragma once

// Messages that no run gets through. The engine keeps a run's state only
// after a good run, so a message that always fails the reading or the sort
// would be read again by every run and nothing behind it would ever be
// looked at. A failed real run therefore notes which messages it was on, in
// the job's stored state under "unreadable", counting the failed runs in a row
// on the same messages; once 3 runs failed on them, the next run leaves them
// out, moves its cursor past them and says so in its digest and its log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "util/json.h"

namespace tamsolix::jobs::triage {

inline constexpr int kFailedRunsBeforeSkipping = 3;

struct UnreadableMail {
  std::uint32_t uid = 0;
  std::string subject;  // as read, cut to a few hundred characters; or a placeholder
  friend bool operator==(const UnreadableMail&, const UnreadableMail&) = default;
};

struct Unreadable {
  std::int64_t mailbox = 0;
  std::uint32_t uid_validity = 0;
  std::vector<UnreadableMail> mails;  // ascending UIDs
  int failed_runs = 0;
  friend bool operator==(const Unreadable&, const Unreadable&) = default;

  // Whether the next run leaves these messages out.
  bool to_skip() const { return failed_runs >= kFailedRunsBeforeSkipping; }
};

// The stored note of this mailbox; anything unreadable is no note.
std::optional<Unreadable> read_unreadable(const Json& state, std::int64_t mailbox);
// Removes the note from the state (a good run is past it).
void erase_unreadable(Json& state);

// The note after one more run failed on `mails`. It counts on from `before`
// when the two share a message of the same mailbox and INBOX numbering, and
// keeps only the shared messages: failing runs narrow down to the culprit.
Unreadable after_failure(const std::optional<Unreadable>& before, std::int64_t mailbox,
                         std::uint32_t uid_validity, std::vector<UnreadableMail> mails);

// Stores the note in the job's state in the database at once, leaving every
// other key as stored: a failed run's state is otherwise never kept. A dry
// run stores nothing. A database failure only loses the count.
void remember_failure(RunContext& ctx, const Unreadable& note);

// "1 message could not be read and was skipped: {subject}", or for more
// "{n} messages could not be read and were skipped: {subject}; {subject}".
std::string skipped_line(const std::vector<UnreadableMail>& skipped);

}  // namespace tamsolix::jobs::triage
