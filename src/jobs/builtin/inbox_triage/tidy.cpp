#include "jobs/builtin/inbox_triage/tidy.h"

#include <algorithm>
#include <cctype>

#include "jobs/builtin/inbox_triage/inbox_reading.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/run_items.h"
#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "store/settings.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {

using mail::MailError;
using mail::imap::ImapResult;
using mail::imap::ImapSession;

std::vector<std::uint32_t> uids_to_move(const std::vector<TriagedMail>& mails) {
  std::vector<std::uint32_t> uids;
  for (const auto& m : mails) {
    if (m.bucket != Bucket::kHandled) continue;
    if (m.category == Category::kReceipt || m.category == Category::kNewsletter ||
        m.category == Category::kNotification)
      uids.push_back(m.uid);
  }
  std::sort(uids.begin(), uids.end());
  return uids;
}

bool tidy_is_on(RunContext& ctx) {
  auto db = ctx.data->lock_db();
  auto value = store::get_setting(*db, "job." + ctx.job_id + ".tidy");
  return value && *value && **value == "1";
}

namespace {

bool offers(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) {
    return util::equals_ignoring_ascii_case(c, name);
  });
}

Result<void, MailError> moving_block(ImapSession& s, const std::vector<std::uint32_t>& uids,
                                     std::uint32_t uid_validity, const std::string& folder) {
  auto capabilities = s.capability();
  if (!capabilities) return fail(mail::imap::mail_error_from_imap(capabilities.error()));
  bool move = offers(*capabilities, "MOVE");
  bool uidplus = offers(*capabilities, "UIDPLUS");
  auto status = s.select("INBOX");
  if (!status) return fail(mail::imap::mail_error_from_imap(status.error()));
  // The run's UIDs belong to the UIDVALIDITY it read with. Once the server
  // renumbered the INBOX they may name other messages, and moving them would
  // move mail the run never looked at.
  if (status->uid_validity.value_or(0) != uid_validity)
    return fail(MailError::other(std::string(kInboxRenumbered)));
  std::string set = uid_list(uids);
  auto mapped = [](ImapResult<void> r) -> Result<void, MailError> {
    if (!r) return fail(mail::imap::mail_error_from_imap(r.error()));
    return ok();
  };
  if (move) return mapped(s.uid_move(set, folder));
  if (!uidplus) return fail(MailError::other(std::string(kCannotMoveSafely)));
  TRY_VOID(mapped(s.uid_copy(set, folder)));
  TRY_VOID(mapped(s.uid_store(set, "+FLAGS.SILENT (\\Deleted)")));
  return mapped(s.uid_expunge(set));
}

}  // namespace

Result<void, MailError> move_to_handled(ImapSession& session,
                                        const std::vector<std::uint32_t>& uids,
                                        std::uint32_t uid_validity) {
  // The folder step has no limit of its own; it gets the same 60 seconds.
  TRY(folder, mail::imap::with_imap_timeout(session, kMovingStep, [](ImapSession& s) {
        return mail::imap::ensure_folder(s, {"Tamsolix", "Handled"});
      }));
  return mail::imap::with_imap_timeout(session, kMovingStep, [&](ImapSession& s) {
    return moving_block(s, uids, uid_validity, folder);
  });
}

std::optional<std::string> tidy_handled_mail(RunContext& ctx, const mail::MailAccount& account,
                                             const std::vector<TriagedMail>& mails,
                                             std::uint32_t uid_validity) {
  if (!tidy_is_on(ctx)) return std::nullopt;
  std::vector<std::uint32_t> uids = uids_to_move(mails);
  if (uids.empty()) return std::nullopt;
  if (ctx.dry_run) return util::format_text(kWouldMove, {std::to_string(uids.size())});

  Result<void, MailError> moved = [&]() -> Result<void, MailError> {
    auto session = mail::imap::open_imap_session(account, ctx.stop);
    if (!session) return fail(std::move(session).error());
    auto done = move_to_handled(**session, uids, uid_validity);
    mail::imap::logout_within_limit(**session);
    return done;
  }();
  if (moved) return std::string(kMoved);
  std::string text = mail::mail_error_text(moved.error());
  log_run_line(ctx, "warn", util::format_text(kCouldNotTidy, {text}));
  return util::format_text(kNotMoved, {text});
}

}  // namespace tamsolix::jobs::triage
