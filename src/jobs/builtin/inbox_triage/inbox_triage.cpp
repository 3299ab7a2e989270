#include "jobs/builtin/inbox_triage/inbox_triage.h"

#include <chrono>
#include <optional>

#include "jobs/ask_ai.h"
#include "jobs/builtin/inbox_triage/cursor.h"
#include "jobs/builtin/inbox_triage/digest.h"
#include "jobs/builtin/inbox_triage/inbox_reading.h"
#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/replies.h"
#include "jobs/builtin/inbox_triage/sort_answer.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/builtin/inbox_triage/tidy.h"
#include "jobs/builtin/inbox_triage/triage_rules.h"
#include "jobs/builtin/inbox_triage/unreadable.h"
#include "jobs/job_mailbox.h"
#include "jobs/run_digest.h"
#include "jobs/run_items.h"
#include "mail/imap/imap_connect.h"
#include "util/text.h"

namespace tamsolix::jobs {

using namespace triage;

namespace triage {

Result<void, RunError> sort_personal_mail(RunContext& ctx, const std::string& owner,
                                          const std::vector<InboxMessage>& messages,
                                          std::vector<TriagedMail>& mails,
                                          std::vector<std::size_t>& failed_batch) {
  std::vector<std::size_t> personal;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    if (mails[i].category == Category::kPersonal) personal.push_back(i);
  }
  if (personal.empty()) return {};
  const std::string system = sort_prompt(owner, ctx.instructions);
  for (std::size_t start = 0; start < personal.size(); start += kSortBatch) {
    std::size_t end = std::min(personal.size(), start + kSortBatch);
    std::vector<const InboxMessage*> batch;
    for (std::size_t k = start; k < end; ++k) batch.push_back(&messages[personal[k]]);
    failed_batch.assign(personal.begin() + static_cast<std::ptrdiff_t>(start),
                        personal.begin() + static_cast<std::ptrdiff_t>(end));
    TRY(answer, ask_ai(ctx, ai::AiRole::kFast, system, sort_batch_prompt(batch),
                       sort_max_tokens(batch.size())));
    failed_batch.clear();
    auto answers = read_sort_answer(answer.completion.text);
    for (std::size_t k = start; k < end; ++k) {
      SortResult result = lookup_sort_answer(answers, k - start + 1);
      TriagedMail& mail = mails[personal[k]];
      mail.bucket = result.bucket;
      mail.wants_reply = result.wants_reply;
      mail.reason = std::move(result.reason);
    }
  }
  return {};
}

}  // namespace triage

namespace {

// One "mail" item per message, then the digest item, all in one transaction
// (a run of 60 messages otherwise waits for 61 writes to disk), then the digest.
// Messages left out after failed runs end the digest with a line of their own.
Result<void, RunError> record_results(RunContext& ctx, const std::vector<InboxMessage>& messages,
                                      const std::vector<TriagedMail>& mails,
                                      const std::optional<std::string>& tidy_note,
                                      const std::vector<UnreadableMail>& left_out) {
  if (mails.empty() && left_out.empty()) return {};
  Digest digest = build_digest(mails, tidy_note);
  if (!left_out.empty()) {
    std::string line = skipped_line(left_out);
    log_run_line(ctx, "warn", line);
    digest.text += (digest.text.empty() ? "" : "\n") + line;
  }
  std::vector<NewItem> items;
  items.reserve(mails.size() + 1);
  for (std::size_t i = 0; i < mails.size(); ++i)
    items.push_back({"mail", messages[i].message_id, mail_item_payload(mails[i])});
  items.push_back({"digest", std::nullopt, Json{{"text", digest.text}}});
  TRY_VOID(record_items(*ctx.data, ctx.run_id, items));
  std::vector<std::string> channels =
      send_run_digest(ctx, kDigestTitle, digest.text, digest.summary);
  if (!channels.empty()) {
    std::string names;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (i) names += " and ";
      names += channels[i];
    }
    log_run_line(ctx, "info", util::format_text(kDigestSentTo, {names}));
  }
  return {};
}

std::string owner_of(const mail::MailAccount& account) {
  const auto& name = account.config.display_name;
  bool has_name = name && !util::trim_unicode_space(*name).empty();
  return owner_text(has_name ? name : std::nullopt, account.config.email);
}

// A failed run on these messages is counted towards leaving them out.
RunError counted_failure(RunContext& ctx, const std::optional<Unreadable>& before,
                         std::int64_t mailbox, std::uint32_t uid_validity,
                         std::vector<UnreadableMail> mails, RunError error) {
  if (error.kind == RunError::Kind::kFailed && !mails.empty())
    remember_failure(ctx, after_failure(before, mailbox, uid_validity, std::move(mails)));
  return error;
}

}  // namespace

RunOutcome InboxTriage::run(RunContext& ctx) {
  TRY(account, open_job_mailbox(ctx));
  const std::int64_t mailbox = account.connection_id;
  std::optional<Cursor> stored = read_cursor(ctx.state, mailbox);
  std::optional<Unreadable> unreadable = read_unreadable(ctx.state, mailbox);

  auto session = mail::imap::open_imap_session(account, ctx.stop);
  if (!session) return fail(RunError::failed(mail::mail_error_text(session.error())));
  ReadAttempt tried;
  auto read = read_new_mail(**session, stored, unreadable, std::chrono::system_clock::now(), tried);
  // Logged out whether the block went well or not; the tidy has its own session.
  mail::imap::logout_within_limit(**session);
  session->reset();
  if (!read) {
    // Which of the messages failed is not known here: all of them count,
    // under the placeholder subject of a message that could not be read.
    std::vector<UnreadableMail> on;
    for (std::uint32_t uid : tried.uids) on.push_back({uid, std::string(kUnreadableSubject)});
    return fail(counted_failure(ctx, unreadable, mailbox, tried.uid_validity, std::move(on),
                                RunError::failed(mail::mail_error_text(read.error()))));
  }
  bool more_waiting = read->messages.size() == kMaxMessages;
  std::vector<InboxMessage>& messages = read->messages;
  std::vector<TriagedMail> mails;
  mails.reserve(messages.size());
  for (const auto& message : messages) mails.push_back(apply_rules(message));

  const std::string owner = owner_of(account);
  std::vector<std::size_t> failed_batch;
  auto sorted = sort_personal_mail(ctx, owner, messages, mails, failed_batch);
  if (!sorted) {
    // Only a refusal of what was sent can lie in the mail itself: a provider
    // that cannot be reached, a refused key or no AI chosen yet says nothing
    // about these messages, and must never make a run skip them.
    std::vector<UnreadableMail> on;
    if (sorted.error().input_refused) {
      for (std::size_t i : failed_batch) on.push_back({messages[i].uid, messages[i].subject});
    }
    return fail(counted_failure(ctx, unreadable, mailbox, read->uid_validity, std::move(on),
                                std::move(sorted).error()));
  }
  TRY(proposed,
      propose_replies(ctx, account, owner, read->new_cursor.uid_validity, messages, mails));
  std::optional<std::string> tidy_note = tidy_handled_mail(ctx, account, mails, read->uid_validity);
  TRY_VOID(record_results(ctx, messages, mails, tidy_note, read->left_out));

  write_cursor(ctx.state, mailbox, read->new_cursor);
  erase_unreadable(ctx.state);
  return run_summary(mails, proposed, more_waiting);
}

}  // namespace tamsolix::jobs
