#pragma once

// Needs-you mail that a run left without a reply draft because it had
// proposed its five already. Without this note such mail was dropped for
// good once the cursor moved past it. The UIDs wait in the job's state under
// "draftsWaiting" (with the mailbox and the INBOX numbering they belong to);
// the next runs fetch them again by UID, oldest first, and draft them before
// new mail. A message the owner answered meanwhile (\Answered) or moved out
// of the INBOX, or whose reply was proposed, leaves the note. A message that
// was read in part (too slow for the link whole) is marked under "inPart" and
// read again the same way, so that its draft can come on the same link.

#include <cstdint>
#include <optional>
#include <vector>

#include "util/json.h"

namespace tamsolix::jobs::triage {

struct DraftsWaiting {
  std::int64_t mailbox = 0;
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;     // ascending
  std::vector<std::uint32_t> in_part;  // ascending, those of `uids` read in part
  friend bool operator==(const DraftsWaiting&, const DraftsWaiting&) = default;

  bool read_in_part(std::uint32_t uid) const;
};

// The stored note of this mailbox; none when missing, of another mailbox,
// unreadable or empty. An unreadable "inPart" marks no message.
std::optional<DraftsWaiting> read_drafts_waiting(const Json& state, std::int64_t mailbox);
// Writes the note, or removes it when it names no message; "inPart" only
// when it marks one of `uids`.
void write_drafts_waiting(Json& state, const DraftsWaiting& note);

}  // namespace tamsolix::jobs::triage
