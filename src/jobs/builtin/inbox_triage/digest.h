#pragma once

// What a run leaves behind of what it sorted: one "mail" item per message,
// the digest (by bucket, for the run's digest item and the phone channels)
// and the run's one-line summary.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/triaged_mail.h"
#include "util/json.h"

namespace tamsolix::jobs::triage {

// The "mail" item's payload, keys in their fixed order: uid, from, fromName,
// subject, category, bucket, reason, wantsReply, drafted.
Json mail_item_payload(const TriagedMail& mail);

struct Digest {
  std::string text;     // the lines by bucket, joined with "\n"
  std::string summary;  // "{} need you, {} worth knowing, {} handled... Open Tamsolix to see them."
};

// For a run with at least one message. `tidy_note` is the tidy's note for
// the handled line, when the tidy gave one.
Digest build_digest(const std::vector<TriagedMail>& mails, const std::optional<std::string>& tidy_note);

// "No new mail." or "{} new: {} need you..., {} worth knowing, {} handled." with
// the replies proposed in this run and, with `more_waiting`, the note that
// more mail waits.
std::string run_summary(const std::vector<TriagedMail>& mails, std::size_t proposed,
                        bool more_waiting);

}  // namespace tamsolix::jobs::triage
