/*
 * Makes sure the job declared the "mail" connector before reading the store, then opens the first
 * connection of that kind; every failing step returns at once as a RunError carrying that step's
 * text.
 */
#include "jobs/job_mailbox.h"

#include <algorithm>

#include "jobs/texts.h"
#include "mail/open_mail_account.h"
#include "mail/texts.h"
#include "store/connections.h"

namespace tamsolix::jobs {

Result<mail::MailAccount, RunError> open_job_mailbox(RunContext& ctx) {
  if (std::find(ctx.connectors.begin(), ctx.connectors.end(), "mail") == ctx.connectors.end())
    return fail(RunError::failed(connector_not_declared("mail")));
  auto rows = store::load_connections(*ctx.data);
  if (!rows) return fail(RunError::failed(rows.error()));
  // Only this one row is tried: if it fails to open, no later mailbox takes its place.
  auto first = std::find_if(rows->begin(), rows->end(),
                            [](const store::Connection& c) { return c.kind == "mail"; });
  if (first == rows->end()) return fail(RunError::failed(std::string(mail::kNoMailbox)));
  auto account = mail::open_mail_account(*ctx.data, first->id, ctx.stop);
  if (!account) return fail(RunError::failed(std::move(account).error()));
  return std::move(*account);
}

}  // namespace tamsolix::jobs
