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

// What a run did besides sorting its new mail, for the owner to read in
// the digest, the phone summary and the run line.
struct RunNotes {
  // Held back by enough runs: left out now, named with their cause.
  std::vector<HeldMail> skipped;
  // Held back by this run, with the runs counted so far: named from the
  // first run on, never silently.
  std::vector<HeldMail> set_aside;
  // Needs-you mail left without a draft by the cap of five a run: drafted
  // by the next runs.
  std::size_t drafts_waiting = 0;
  // Replies proposed in this run for mail that earlier runs read.
  std::size_t earlier_drafted = 0;
  // A dry run: its drafts to follow are named as the next real run makes them.
  bool dry_run = false;
  // New mail that came in this run but is among `set_aside`: not sorted yet.
  std::size_t new_set_aside = 0;
  // New mail that came in this run, sorted or not: also what waits behind
  // mail set aside.
  std::size_t new_mail = 0;
  // Needs-you mail whose draft was due but that the link to the mail server
  // did not carry: drafted when it does, with no promise of the next run.
  std::size_t drafts_for_link = 0;

  bool empty() const {
    return skipped.empty() && set_aside.empty() && drafts_waiting == 0 && drafts_for_link == 0 &&
           earlier_drafted == 0;
  }
};

// For a run with at least one message or one note. `tidy_note` is the
// tidy's note for the handled line, when the tidy gave one. Set-aside and
// skipped messages end the text under headings of their own, each named with
// its cause, and are counted in the summary ("; 1 skipped: could not be
// read"); so are the drafts that follow in the next runs.
Digest build_digest(const std::vector<TriagedMail>& mails,
                    const std::optional<std::string>& tidy_note, const RunNotes& notes = {});

// "{} new: {} need you..., {} worth knowing, {} handled." with the replies
// proposed in this run; with nothing sorted, "No new mail." or, when new
// mail came but was set aside, "{} new, none sorted yet.". Then the notes
// (" 4 more need you: drafts follow in the next run.", " 1 more need you:
// drafts wait for the link to the mail server.", " 1 set aside: ...",
// " 1 skipped: could not be read.") and, with `more_waiting`, the note that
// more mail waits.
std::string run_summary(const std::vector<TriagedMail>& mails, std::size_t proposed,
                        bool more_waiting, const RunNotes& notes = {});

}  // namespace tamsolix::jobs::triage
