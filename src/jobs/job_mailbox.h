#pragma once

// open_job_mailbox: the run context's mailbox, for jobs that declared "mail".

#include "jobs/job.h"
#include "mail/mail_account.h"

namespace tamsolix::jobs {

// The first "mail" connection, opened with open_mail_account under the run's
// stop token. Fails (kFailed) when the job did not declare "mail", when there
// is no mailbox, or with open_mail_account's text.
Result<mail::MailAccount, RunError> open_job_mailbox(RunContext& ctx);

}  // namespace tamsolix::jobs
