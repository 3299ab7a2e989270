#include "jobs/builtin/inbox_triage/replies.h"

#include <glib.h>

#include "jobs/ask_ai.h"
#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/proposals.h"
#include "jobs/run_items.h"
#include "mail/email_address.h"
#include "mail/email_meta.h"
#include "mail/rules/triage_patterns.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The address a reply goes to, when this message should get one: never one
// that says it takes no replies, nor an automated reply or a delivery or
// read report, whatever address the server sent it from.
std::optional<std::string> reply_address(const InboxMessage& m, std::string_view own_address) {
  const std::optional<std::string>& address = m.reply_to ? m.reply_to : m.from;
  if (!address || !mail::is_email_address(*address)) return std::nullopt;
  if (mail::is_noreply_sender(*address) || m.auto_submitted || m.report) return std::nullopt;
  if (equals_ascii_nocase(*address, own_address)) return std::nullopt;
  return address;
}

}  // namespace

std::string reply_stage_key(const InboxMessage& message, std::uint32_t uid_validity) {
  if (message.message_id) return "reply:" + *message.message_id;
  return "reply:uid:" + std::to_string(uid_validity) + ":" + std::to_string(message.uid);
}

Result<bool> reply_already_proposed(store::Database& db, std::string_view job_id,
                                    std::string_view stage_key) {
  TRY(st, db.prepare("SELECT 1 FROM approvals WHERE job_id = ?1 AND stage_key = ?2 "
                     "AND dry_run = 0 AND status IN ('pending', 'sending', 'sent') LIMIT 1"));
  st.bind_all(job_id, stage_key);
  return st.step();
}

Result<ReplyWalk, RunError> propose_replies(RunContext& ctx, const mail::MailAccount& account,
                                            std::string_view owner, std::uint32_t uid_validity,
                                            const std::vector<InboxMessage>& messages,
                                            std::vector<TriagedMail>& mails, RefusalJudge& judge) {
  const std::string system = reply_prompt(owner, ctx.instructions);
  ReplyWalk walk;
  for (std::size_t i = 0; i < mails.size() && i < messages.size(); ++i) {
    TriagedMail& mail = mails[i];
    const InboxMessage& message = messages[i];
    // The AI drafts only from text it was given.
    if (!mail.wants_reply || message.text_not_read) continue;
    auto address = reply_address(message, account.config.email);
    if (!address) continue;

    std::string key = reply_stage_key(message, uid_validity);
    Result<bool> found = [&] {
      auto db = ctx.data->lock_db();
      return reply_already_proposed(*db, ctx.job_id, key);
    }();
    if (!found) return fail(RunError::failed(std::move(found).error()));
    if (*found) {
      mail.drafted = true;
      continue;
    }
    if (walk.proposed.size() >= kMaxReplies) {
      walk.left.push_back(i);
      continue;
    }

    auto answer =
        ask_ai(ctx, ai::AiRole::kStrong, system,
               render_email_block(std::nullopt, message, kReplyTextChars), kReplyMaxTokens);
    if (!answer) {
      // A draft the provider refuses for this message alone is no draft:
      // the other mail still gets its replies, this run and every later one.
      if (!answer.error().input_refused) return fail(std::move(answer).error());
      TRY_VOID(judge.lay_on_message(ctx, ai::AiRole::kStrong, answer.error()));
      log_run_line(ctx, "warn", util::format_text(kDraftRefused, {*address, answer.error().text}));
      mail.draft_refused = true;
      continue;
    }
    std::string body(util::trim_unicode_space(answer->completion.text));
    if (body.empty()) continue;

    Proposal proposal;
    proposal.kind = "email";
    proposal.body = std::move(body);
    proposal.to_addr = *address;
    proposal.subject = message.subject;
    proposal.stage_key = key;
    proposal.meta =
        mail::write_email_meta({account.connection_id, message.message_id, message.references});
    TRY(done, propose_approval(ctx, proposal));
    (void)done;
    mail.drafted = true;
    walk.proposed.push_back(i);
  }
  return walk;
}

}  // namespace tamsolix::jobs::triage
