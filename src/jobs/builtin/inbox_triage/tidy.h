#pragma once

// The tidy step of an inbox-triage run: with the job's "tidy" option on, the
// handled receipts, newsletters and notifications of this run move from the
// INBOX to "Tamsolix/Handled" in a session of their own. It never fails the
// run: what goes wrong is logged and shown in the digest, and the mail stays.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/builtin/inbox_triage/triaged_mail.h"
#include "jobs/job.h"
#include "mail/imap/imap_client.h"
#include "mail/mail_account.h"
#include "mail/mail_error.h"

namespace tamsolix::jobs::triage {

// The UIDs the tidy moves: handled mail of the categories receipt,
// newsletter and notification, ascending. Personal mail the AI found handled
// and security mail stay.
std::vector<std::uint32_t> uids_to_move(const std::vector<TriagedMail>& mails);

// Whether the job's "tidy" option is exactly "1"; off when it cannot be read.
bool tidy_is_on(RunContext& ctx);

// On a session: the folder, then under the "moving mail" limit CAPABILITY,
// SELECT "INBOX" (whose UIDVALIDITY must still be `uid_validity`, or nothing
// moves) and UID MOVE, or UID COPY + UID STORE \Deleted + UID EXPUNGE of
// exactly these UIDs. Never a plain EXPUNGE, which would also remove what
// another client marked deleted.
Result<void, mail::MailError> move_to_handled(mail::imap::ImapSession& session,
                                              const std::vector<std::uint32_t>& uids,
                                              std::uint32_t uid_validity);

// The whole step: the tidy note for the digest, or none when the option is
// off or nothing is to move. A dry run only counts ("{} would move to
// Tamsolix/Handled") and opens no session. A failure is logged ("could not
// tidy: {}") and becomes "not moved: {}".
std::optional<std::string> tidy_handled_mail(RunContext& ctx, const mail::MailAccount& account,
                                             const std::vector<TriagedMail>& mails,
                                             std::uint32_t uid_validity);

}  // namespace tamsolix::jobs::triage
