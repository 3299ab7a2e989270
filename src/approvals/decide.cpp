#include "approvals/decide.h"

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/send_hold.h"
#include "approvals/texts.h"
#include "store/log.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

const std::string kNow = "(" + std::string(store::kNowSql) + ")";

// REQUIRES: the caller holds the database lock. What `seen` says of the item
// as stored; none when there is no check, or no item (the update then
// changes no row, and the refusal says so).
Result<std::optional<std::string>> not_as_seen(store::Database& db, std::int64_t id,
                                               const SeenCheck& seen) {
  if (!seen) return std::optional<std::string>();
  TRY(item, query_approval(db, id));
  if (!item) return std::optional<std::string>();
  return seen(*item);
}

Result<ApprovalItem> skip(ApprovalsState& approvals, std::int64_t id, std::string_view via,
                          const SeenCheck& seen, std::stop_token stop) {
  store::DataState& data = approvals.data();
  int changed = 0;
  {
    auto db = data.lock_db();
    TRY(refusal, not_as_seen(*db, id, seen));
    if (refusal) return fail(std::move(*refusal));
    TRY_VOID(db->run("UPDATE approvals SET status = 'rejected', decided_at = " + kNow +
                         ", decided_via = ?2 WHERE id = ?1 AND status = 'pending'",
                     id, via));
    changed = db->changes();
  }
  if (changed != 1) return fail(refusal_text(data, id));
  announce_decision(approvals, id, stop);
  return get_approval(data, id);
}

// Why a claim changed no row: the refusal of the item's state, or, for a
// decider other than the window, the warning that its mail may have arrived.
std::string claim_refusal(store::DataState& data, std::int64_t id, std::string_view via) {
  auto item = get_approval(data, id);
  if (item && item->status == "pending" && !item->dry_run && item->handed_over && via != kViaWindow)
    return std::string(texts::kCheckInTheWindow);
  return refusal_text(data, id);
}

// The one statement that admits an item to "sending", in one hold of the lock
// with the check of what the decider saw. None when this caller won the item;
// otherwise why not.
Result<std::optional<std::string>> claim(store::DataState& data, std::int64_t id,
                                         std::string_view via, const SeenCheck& seen) {
  {
    auto db = data.lock_db();
    TRY(refusal, not_as_seen(*db, id, seen));
    if (refusal) return refusal;
    TRY_VOID(db->run("UPDATE approvals SET status = 'sending', decided_at = " + kNow +
                         ", decided_via = ?2, error = NULL, handover_at = NULL "
                         "WHERE id = ?1 AND status = 'pending' AND dry_run = 0 "
                         "AND (handover_at IS NULL OR ?3) "
                         "AND NOT EXISTS (SELECT 1 FROM approvals o "
                         "WHERE o.job_id = approvals.job_id AND o.stage_key = approvals.stage_key "
                         "AND o.id <> approvals.id AND o.status IN ('sending', 'sent'))",
                     id, via, via == kViaWindow ? 1 : 0));
    if (db->changes() == 1) return std::optional<std::string>();
  }
  return std::optional(claim_refusal(data, id, via));
}

// Why the claimed item may not be sent: its stage key is in `sent` already,
// or the check itself failed. None when it may go.
std::optional<std::string> stage_refusal(store::DataState& data, const ApprovalItem& item) {
  if (!item.stage_key) return std::nullopt;
  auto db = data.lock_db();
  auto sent = stage_already_sent(*db, item.job_id, *item.stage_key);
  if (!sent) return std::move(sent).error();
  if (*sent) return util::format_text(texts::kStageAlreadySent, {*item.stage_key});
  return std::nullopt;
}

// What the registered checks say of the claimed item (a reminder whose
// invoice was settled or changed is withdrawn rather than sent). None when it
// may go; a failure (the check could not be made) sends nothing.
Result<std::optional<std::string>> settled_refusal(const ApprovalsState& approvals,
                                                   const ApprovalItem& item, std::stop_token stop) {
  for (const auto& check : approvals.send_checks()) {
    TRY(refusal, check(item, stop));
    if (refusal) return refusal;
  }
  return std::optional<std::string>();
}

Result<void> record_sent_in_transaction(store::Database& db, std::int64_t id,
                                        const std::optional<std::string>& message_id) {
  TRY_VOID(db.exec("BEGIN"));
  auto done = db.run(
      "INSERT INTO sent(approval_id, job_id, to_addr, message_id, stage_key) "
      "SELECT id, job_id, COALESCE(to_addr, ''), ?2, stage_key FROM approvals WHERE id = ?1",
      id, message_id);
  if (done)
    done = db.run("UPDATE approvals SET status = 'sent' WHERE id = ?1 AND status = 'sending'", id);
  if (done) done = db.exec("COMMIT");
  if (!done) db.exec("ROLLBACK").ok();
  return done;
}

// The item went out: it ends "sent" whatever happens here. When the record
// cannot be written, the item keeps a note that says so, and an error line is
// logged, so that the owner is not led to send it again.
void record_sent(store::DataState& data, std::int64_t id,
                 const std::optional<std::string>& message_id) {
  std::optional<std::string> note;
  {
    auto db = data.lock_db();
    note = record_sent_locked(*db, id, message_id);
  }
  if (!note) return;
  store::log_line(data, "error", "approvals",
                  util::format_text(texts::kLogItemNote, {std::to_string(id), *note}));
}

// A claimed item that was not sent goes back to pending with the reason, and
// the channels hear of it. Only when even that update fails does the item stay
// "sending" (until the next start puts it back), and nothing is announced.
Result<ApprovalItem> back_to_pending(ApprovalsState& approvals, std::int64_t id, std::string reason,
                                     std::stop_token stop, SendHold* hold = nullptr) {
  {
    auto db = approvals.data().lock_db();
    TRY(changed, revert_to_pending(*db, id, reason));
    static_cast<void>(changed);
  }
  if (hold) hold->release();
  announce_decision(approvals, id, stop);
  return fail(std::move(reason));
}

Result<ApprovalItem> withdraw_claimed(ApprovalsState& approvals, std::int64_t id,
                                      std::string reason, std::stop_token stop) {
  Result<void> withdrawn = ok();
  {
    auto db = approvals.data().lock_db();
    withdrawn = db->run(
        "UPDATE approvals SET status = 'rejected', decided_via = 'tamsolix', "
        "error = ?2 WHERE id = ?1 AND status = 'sending'",
        id, reason);
  }
  if (!withdrawn) return back_to_pending(approvals, id, std::move(withdrawn).error(), stop);
  announce_decision(approvals, id, stop);
  return fail(std::move(reason));
}

Result<ApprovalItem> approve(ApprovalsState& approvals, std::int64_t id, std::string_view via,
                             const SeenCheck& seen, std::stop_token stop) {
  store::DataState& data = approvals.data();
  TRY(refused, claim(data, id, via, seen));
  if (refused) return fail(std::move(*refused));

  // From here on the item is ours and in "sending". Every way out that sends
  // nothing goes through back_to_pending, database failures included: an item
  // left in "sending" could not be approved again before the next start.
  auto item = get_approval(data, id);
  if (!item) return back_to_pending(approvals, id, std::move(item).error(), stop);
  if (auto refusal = stage_refusal(data, *item))
    return back_to_pending(approvals, id, std::move(*refusal), stop);
  auto settled = settled_refusal(approvals, *item, stop);
  if (!settled) return back_to_pending(approvals, id, std::move(settled).error(), stop);
  if (*settled) return withdraw_claimed(approvals, id, std::move(**settled), stop);
  auto sender = approvals.sender_for(item->kind);
  if (!sender) {
    return back_to_pending(approvals, id, util::format_text(texts::kNoSender, {item->kind}), stop);
  }
  SendHold hold;  // the process is not ended while the outcome is unrecorded
  auto message_id = sender->send(*item, stop);
  if (!message_id)
    return back_to_pending(approvals, id, std::move(message_id).error(), stop, &hold);

  record_sent(data, id, *message_id);
  hold.release();
  announce_decision(approvals, id, stop);
  return get_approval(data, id);
}

}  // namespace

Result<ApprovalItem> decide_approval(ApprovalsState& approvals, std::int64_t id,
                                     DecideAction action, std::string_view via,
                                     std::stop_token stop, const SeenCheck& seen) {
  if (action == DecideAction::kSkip) return skip(approvals, id, via, seen, stop);
  return approve(approvals, id, via, seen, stop);
}

Result<bool> stage_already_sent(store::Database& db, std::string_view job_id,
                                std::string_view stage_key) {
  TRY(st, db.prepare("SELECT EXISTS(SELECT 1 FROM sent WHERE job_id = ?1 AND stage_key = ?2)"));
  st.bind_all(job_id, stage_key);
  TRY(row, st.step());
  return row && st.int64(0) != 0;
}

std::optional<std::string> record_sent_locked(store::Database& db, std::int64_t id,
                                              const std::optional<std::string>& message_id) {
  auto recorded = record_sent_in_transaction(db, id, message_id);
  if (recorded) return std::nullopt;
  std::string note = util::format_text(texts::kSentNotRecorded, {recorded.error()});
  db.run("UPDATE approvals SET status = 'sent', error = ?2 WHERE id = ?1 AND status = 'sending'",
         id, note)
      .ok();
  return note;
}

Result<void> mark_handover(store::DataState& data, std::int64_t id) {
  auto db = data.lock_db();
  return db->run("UPDATE approvals SET handover_at = " + kNow + " WHERE id = ?1", id);
}

Result<void> clear_handover(store::DataState& data, std::int64_t id) {
  auto db = data.lock_db();
  return db->run("UPDATE approvals SET handover_at = NULL WHERE id = ?1", id);
}

Result<int> revert_to_pending(store::Database& db, std::int64_t id, std::string_view error) {
  TRY_VOID(db.run(
      "UPDATE approvals SET status = 'pending', error = ?2, decided_at = NULL, decided_via = NULL "
      "WHERE id = ?1 AND status = 'sending'",
      id, error));
  return db.changes();
}

}  // namespace tamsolix::approvals
