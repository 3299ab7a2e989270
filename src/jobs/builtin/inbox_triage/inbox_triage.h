#pragma once

// The inbox-triage job. One run reads the INBOX mail that arrived since the
// job's cursor (at most 60 messages, oldest first) in one IMAP session that
// changes nothing on the server; sorts each message with the fixed rules and,
// for personal mail, the AI; proposes up to 5 reply drafts for approval;
// moves handled automated mail when the owner switched tidying on; records
// one item per message and a digest; and moves the cursor on. The engine
// saves the cursor only after a good real run, so a run that fails is read
// again by the next one, whose stage keys find the replies already proposed.
// A message the server or the AI provider refuses on its own is set aside
// and tried again by later runs, then skipped and named (held_back.h).
//
// The order of a run: open_job_mailbox -> read (inbox_reading) -> read each
// message (inbox_message) -> rules (triage_rules) -> AI sort (prompts,
// sort_answer) -> replies -> tidy -> items and digest (digest) -> cursor.

#include "jobs/job.h"

namespace tamsolix::jobs {

class InboxTriage : public Job {
 public:
  // Blocks on the run's task; every network call gives up soon after ctx.stop.
  RunOutcome run(RunContext& ctx) override;
};

}  // namespace tamsolix::jobs
