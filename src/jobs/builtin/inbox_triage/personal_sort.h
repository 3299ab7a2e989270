#pragma once

// The AI sort of a run's personal mail: batches of 10 to the `fast` model,
// each batch's answer written into its mails before the next batch is sent.
// A batch the provider refuses, or whose answer cannot be read, is split in
// halves within the run, down to one message, so the good messages of the
// batch are sorted all the same. A message whose lone request is refused
// while the provider accepts others is left out of the run's mails and given
// back; when the provider refuses harmless text too, the run fails.

#include <cstddef>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/refusals.h"
#include "jobs/builtin/inbox_triage/triaged_mail.h"
#include "jobs/job.h"

namespace tamsolix::jobs::triage {

// No personal mail: no call. Gives the positions in `mails` of the messages
// refused alone, ascending. Every other failure ends the run with its
// RunError.
Result<std::vector<std::size_t>, RunError> sort_personal_mail(
    RunContext& ctx, const std::string& owner, const std::vector<InboxMessage>& messages,
    std::vector<TriagedMail>& mails, RefusalJudge& judge);

}  // namespace tamsolix::jobs::triage
