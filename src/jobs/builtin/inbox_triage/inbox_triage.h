#pragma once

// The inbox-triage job. One run reads the INBOX mail that arrived since the
// job's cursor (at most 60 messages, oldest first) in one IMAP session that
// changes nothing on the server; sorts each message with the fixed rules and,
// for personal mail, the AI; proposes up to 5 reply drafts for approval;
// moves handled automated mail when the owner switched tidying on; records
// one item per message and a digest; and moves the cursor on. The engine
// saves the cursor only after a good real run, so a run that fails is read
// again by the next one, whose stage keys find the replies already proposed.
// Messages that failed the reading or the sort of 3 runs in a row are left
// out by the next one (unreadable.h).
//
// The order of a run: open_job_mailbox -> read (inbox_reading) -> read each
// message (inbox_message) -> rules (triage_rules) -> AI sort (prompts,
// sort_answer) -> replies -> tidy -> items and digest (digest) -> cursor.

#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/triaged_mail.h"
#include "jobs/job.h"

namespace tamsolix::jobs {

class InboxTriage : public Job {
 public:
  // Blocks on the run's task; every network call gives up soon after ctx.stop.
  RunOutcome run(RunContext& ctx) override;
};

namespace triage {

// Sorts the personal mail in batches of 10 with the `fast` model, each
// batch's answer written into its mails before the next batch is sent. No
// personal mail: no call. A failed call ends the run with its RunError and
// leaves in `failed_batch` the positions of that call's messages.
Result<void, RunError> sort_personal_mail(RunContext& ctx, const std::string& owner,
                                          const std::vector<InboxMessage>& messages,
                                          std::vector<TriagedMail>& mails,
                                          std::vector<std::size_t>& failed_batch);

}  // namespace triage
}  // namespace tamsolix::jobs
