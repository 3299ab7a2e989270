#include "jobs/builtin/inbox_triage/inbox_triage.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "jobs/ask_ai.h"
#include "jobs/builtin/inbox_triage/cursor.h"
#include "jobs/builtin/inbox_triage/digest.h"
#include "jobs/builtin/inbox_triage/drafts_waiting.h"
#include "jobs/builtin/inbox_triage/inbox_reading.h"
#include "jobs/builtin/inbox_triage/personal_sort.h"
#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/refusals.h"
#include "jobs/builtin/inbox_triage/replies.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/builtin/inbox_triage/tidy.h"
#include "jobs/builtin/inbox_triage/triage_rules.h"
#include "jobs/job_mailbox.h"
#include "jobs/run_digest.h"
#include "jobs/run_items.h"
#include "mail/imap/imap_connect.h"
#include "util/text.h"

namespace tamsolix::jobs {

using namespace triage;

namespace {

// One "mail" item per message, then the digest item, all in one transaction
// (a run of 60 messages otherwise waits for 61 writes to disk), then the digest.
Result<void, RunError> record_results(RunContext& ctx, const std::vector<InboxMessage>& messages,
                                      const std::vector<TriagedMail>& mails,
                                      const std::optional<std::string>& tidy_note,
                                      const RunNotes& notes) {
  if (mails.empty() && notes.empty()) return {};
  Digest digest = build_digest(mails, tidy_note, notes);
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

// How the owner will be told of a message the provider refused: its sender
// and subject, or, when its header could not be read, its arrival and size.
HeldMail refused_mail(const InboxMessage& message, const TriagedMail& mail,
                      const std::map<std::uint32_t, HeldMail>& arrivals) {
  HeldMail held;
  if (auto found = arrivals.find(message.uid); found != arrivals.end()) held = found->second;
  held.uid = message.uid;
  held.cause = HoldCause::kRefused;
  bool header_read = message.from || message.from_name || message.date || message.message_id;
  if (header_read) {
    held.sender = mail.from_name ? *mail.from_name : mail.from;
    held.subject = message.subject;
  }
  return held;
}

// Takes the messages at `refused` (ascending positions) out of the run.
std::vector<HeldMail> set_aside(const std::vector<std::size_t>& refused,
                                std::vector<InboxMessage>& messages,
                                std::vector<TriagedMail>& mails,
                                const std::map<std::uint32_t, HeldMail>& arrivals) {
  std::vector<HeldMail> held;
  for (auto at = refused.rbegin(); at != refused.rend(); ++at) {
    held.push_back(refused_mail(messages[*at], mails[*at], arrivals));
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*at));
    mails.erase(mails.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  return held;
}

void log_held(RunContext& ctx, const std::vector<HeldMail>& held, std::string_view pattern) {
  for (const auto& m : held)
    log_run_line(ctx, "warn",
                 util::format_text(pattern, {held_mail_name(m), hold_cause_text(m.cause)}));
}

// The job's state key for the messages per FETCH after a run ran out of time.
constexpr const char* kFetchGroupKey = "fetchGroup";

std::optional<std::size_t> read_group_limit(const Json& state) {
  if (!state.is_object()) return std::nullopt;
  auto found = state.find(kFetchGroupKey);
  if (found == state.end() || !found->is_number_unsigned()) return std::nullopt;
  auto n = found->get<std::uint64_t>();
  if (n == 0 || n >= kMaxMessages) return std::nullopt;
  return static_cast<std::size_t>(n);
}

void write_group_limit(Json& state, std::optional<std::size_t> limit) {
  if (!state.is_object()) return;
  if (limit)
    state[kFetchGroupKey] = *limit;
  else
    state.erase(kFetchGroupKey);
}

}  // namespace

RunOutcome InboxTriage::run(RunContext& ctx) {
  TRY(account, open_job_mailbox(ctx));
  const std::int64_t mailbox = account.connection_id;
  ReadRequest request;
  request.stored = read_cursor(ctx.state, mailbox);
  request.held = read_held_back(ctx.state, mailbox);
  request.waiting = read_drafts_waiting(ctx.state, mailbox);
  request.group_limit = read_group_limit(ctx.state);
  request.now = std::chrono::system_clock::now();

  // A cut link or a slow server is nobody's message's fault: a run that
  // could read nothing fails and the next one reads the same mail again; one
  // that read some goes on with that and leaves the rest to the next run.
  auto read =
      read_new_mail([&] { return mail::imap::open_imap_session(account, ctx.stop); }, request);
  if (!read) return fail(RunError::failed(mail::mail_error_text(read.error())));
  if (read->cut_short)
    log_run_line(ctx, "warn",
                 util::format_text(kReadingCutShort, {mail::mail_error_text(*read->cut_short)}));
  std::vector<InboxMessage>& messages = read->messages;
  std::vector<TriagedMail> mails;
  mails.reserve(messages.size());
  for (const auto& message : messages) {
    mails.push_back(apply_rules(message));
    mails.back().text_not_read = message.text_not_read;
  }

  const std::string owner = owner_of(account);
  RefusalJudge judge;
  TRY(refused, sort_personal_mail(ctx, owner, messages, mails, judge));
  std::vector<HeldMail> held = std::move(read->unreadable);
  for (auto& m : set_aside(refused, messages, mails, read->arrivals)) held.push_back(std::move(m));

  // Mail that earlier runs left without its draft goes first: it is the
  // oldest. It was sorted and shown then; only its draft is made now.
  std::vector<InboxMessage> to_reply = std::move(read->to_draft);
  std::vector<TriagedMail> replies;
  for (const auto& message : to_reply) {
    TriagedMail mail = apply_rules(message);
    mail.wants_reply = true;
    replies.push_back(std::move(mail));
  }
  const std::size_t earlier = to_reply.size();
  to_reply.insert(to_reply.end(), messages.begin(), messages.end());
  replies.insert(replies.end(), mails.begin(), mails.end());
  TRY(walk, propose_replies(ctx, account, owner, read->new_cursor.uid_validity, to_reply, replies,
                            judge));
  std::copy(replies.begin() + static_cast<std::ptrdiff_t>(earlier), replies.end(), mails.begin());
  RunNotes notes;
  std::size_t proposed_new = 0;
  for (std::size_t at : walk.proposed) (at < earlier ? notes.earlier_drafted : proposed_new) += 1;
  // Still waiting: those left by this run's five and those not due yet, told
  // as following in the next runs; and those the link did not carry, told as
  // waiting for it. Each is read again the way it was read.
  DraftsWaiting waiting{mailbox, read->uid_validity, {}, {}};
  auto keep_waiting = [&](std::uint32_t uid, bool in_part) {
    waiting.uids.push_back(uid);
    if (in_part) waiting.in_part.push_back(uid);
  };
  for (std::size_t at : walk.left) keep_waiting(to_reply[at].uid, to_reply[at].read_in_part);
  for (std::uint32_t uid : read->still_waiting)
    keep_waiting(uid, request.waiting->read_in_part(uid));
  for (std::uint32_t uid : read->waiting_for_link)
    keep_waiting(uid, request.waiting->read_in_part(uid));
  notes.drafts_waiting = walk.left.size() + read->still_waiting.size();
  notes.drafts_for_link = read->waiting_for_link.size();
  std::sort(waiting.uids.begin(), waiting.uids.end());
  std::sort(waiting.in_part.begin(), waiting.in_part.end());
  notes.dry_run = ctx.dry_run;

  std::optional<std::string> tidy_note = tidy_handled_mail(ctx, account, mails, read->uid_validity);
  std::set<std::uint32_t> this_run;
  for (const auto& m : held) this_run.insert(m.uid);
  for (const auto& m : read->uncounted) this_run.insert(m.uid);
  HeldBack note =
      after_run(request.held, mailbox, read->uid_validity, held, read->unreached, read->uncounted);
  for (const auto& m : note.mails) {
    if (!this_run.count(m.uid)) continue;
    notes.set_aside.push_back(m);
    if (std::binary_search(read->fresh.begin(), read->fresh.end(), m.uid)) ++notes.new_set_aside;
  }
  notes.skipped = read->skipped;
  notes.new_mail = read->new_count;
  TRY_VOID(record_results(ctx, messages, mails, tidy_note, notes));
  log_held(ctx, held, kHeldBackLog);
  log_held(ctx, read->uncounted, kHeldBackLog);
  log_held(ctx, read->skipped, kSkippedLog);

  write_cursor(ctx.state, mailbox, read->new_cursor);
  write_held_back(ctx.state, note);
  write_drafts_waiting(ctx.state, waiting);
  write_group_limit(ctx.state, read->next_group_limit);
  return run_summary(mails, proposed_new, read->more_waiting, notes);
}

}  // namespace tamsolix::jobs
