#pragma once

// The reply step of an inbox-triage run: for the messages the AI found
// wanting a written reply, in UID order and at most 5 per run, a draft from
// the `strong` model proposed for the owner's approval as an "email" item.
// Each proposal carries a stage key (the Message-ID, else the UIDVALIDITY and
// UID) so that a rerun of a run that failed later never proposes it twice.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/refusals.h"
#include "jobs/builtin/inbox_triage/triaged_mail.h"
#include "jobs/job.h"
#include "mail/mail_account.h"

namespace tamsolix::jobs::triage {

inline constexpr std::size_t kMaxReplies = 5;

// "reply:<id@host>", or "reply:uid:{uidValidity}:{uid}" without a Message-ID.
std::string reply_stage_key(const InboxMessage& message, std::uint32_t uid_validity);

// REQUIRES: the caller holds the database lock. Whether a real item of this
// job with that stage key is pending, sending or sent. Dry-run items never
// count, so a dry run never keeps a real reply from being proposed.
Result<bool> reply_already_proposed(store::Database& db, std::string_view job_id,
                                    std::string_view stage_key);

struct ReplyWalk {
  std::vector<std::size_t> proposed;  // positions whose reply was proposed in this run
  // Positions that want a reply the cap of kMaxReplies left without one:
  // their drafts follow in the next runs.
  std::vector<std::size_t> left;
};

// Walks `mails` (parallel to `messages`) in order, sets `drafted` on each
// message whose reply is proposed now or was proposed before, and proposes
// at most kMaxReplies. A draft the provider refuses for its message alone
// (`judge`) proposes nothing, with a warn line; other AI failures and the
// proposal's RunErrors end the run unchanged; a database failure is Failed
// with its text.
Result<ReplyWalk, RunError> propose_replies(RunContext& ctx, const mail::MailAccount& account,
                                            std::string_view owner, std::uint32_t uid_validity,
                                            const std::vector<InboxMessage>& messages,
                                            std::vector<TriagedMail>& mails, RefusalJudge& judge);

}  // namespace tamsolix::jobs::triage
