#pragma once

// What a run leaves behind of what it sorted: one "mail" item per message,
// the digest (by bucket, for the run's digest item and the phone channels)
// and the run's one-line summary.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/held_back.h"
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

// For a run with at least one message or one skipped. `tidy_note` is the
// tidy's note for the handled line, when the tidy gave one. Skipped messages
// end the text under a heading of their own, each named with its cause, and
// are counted in the summary ("; 1 skipped: could not be read").
Digest build_digest(const std::vector<TriagedMail>& mails,
                    const std::optional<std::string>& tidy_note,
                    const std::vector<HeldMail>& skipped = {});

// "No new mail." or "{} new: {} need you..., {} worth knowing, {} handled." with
// the replies proposed in this run, the count of skipped messages (" 1
// skipped: could not be read.") and, with `more_waiting`, the note that more
// mail waits.
std::string run_summary(const std::vector<TriagedMail>& mails, std::size_t proposed,
                        bool more_waiting, const std::vector<HeldMail>& skipped = {});

}  // namespace tamsolix::jobs::triage
