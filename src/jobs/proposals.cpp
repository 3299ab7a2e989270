#include "jobs/proposals.h"

#include "approvals/announce.h"
#include "approvals/decide.h"
#include "jobs/job_store.h"
#include "jobs/json_text.h"
#include "jobs/texts.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

struct Stored {
  std::int64_t id = 0;
  std::string trust;
};

std::optional<std::string> valid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return util::to_valid_utf8(*text);
}

// Every text an item carries, made valid UTF-8 here where items are made:
// mail can hand a job stray bytes, and the channels that announce the item
// (its JSON for the window, a Telegram card) cannot carry them.
Proposal with_valid_text(const Proposal& p) {
  return Proposal{util::to_valid_utf8(p.kind), util::to_valid_utf8(p.body),
                  valid_or_none(p.to_addr),    valid_or_none(p.subject),
                  valid_or_none(p.stage_key),  p.meta};
}

// The trust is read in the same hold as the insert, so that a change made
// while the run is under way governs its later proposals. The stop is looked
// at in that hold too: a run closed at its limit takes no more items.
Result<Stored, RunError> store_item(const RunContext& ctx, const Proposal& p) {
  auto db = ctx.data->lock_db();
  if (ctx.stop.stop_requested()) return fail(RunError::failed(std::string(kRunStopped)));
  auto row = find_job_row(*db, ctx.job_id);
  if (!row) return fail(RunError::failed(std::move(row).error()));
  std::string meta = p.meta.is_null() ? "{}" : dump_lenient(p.meta);
  auto done = db->run(
      "INSERT INTO approvals(job_id, run_id, kind, to_addr, subject, body, meta_json, dry_run, "
      "stage_key)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      ctx.job_id, ctx.run_id, p.kind, p.to_addr, p.subject, p.body, meta, ctx.dry_run,
      p.stage_key);
  if (!done) return fail(RunError::failed(std::move(done).error()));
  return Stored{db->last_insert_rowid(), *row ? (*row)->trust : std::string("ask")};
}

}  // namespace

Result<ProposalAnswer, RunError> propose_approval(RunContext& ctx, const Proposal& given) {
  if (ctx.stop.stop_requested()) return fail(RunError::failed(std::string(kRunStopped)));
  if (util::trim_unicode_space(given.body).empty()) {
    return fail(RunError::failed(std::string(kProposalNeedsBody)));
  }
  const Proposal proposal = with_valid_text(given);
  auto stored = store_item(ctx, proposal);
  if (!stored) return fail(std::move(stored).error());
  ProposalAnswer answer{stored->id, "pending"};
  if (ctx.dry_run) return answer;

  bool known_address = false;
  if (proposal.to_addr) {
    auto db = ctx.data->lock_db();
    auto sent = sent_before(*db, ctx.job_id, *proposal.to_addr);
    if (!sent) return fail(RunError::failed(std::move(sent).error()));
    known_address = *sent;
  }
  if (stored->trust == "auto" || (stored->trust == "ask-new" && known_address)) {
    auto decided = approvals::decide_approval(
        *ctx.approvals, answer.id, approvals::DecideAction::kApprove, "trust-rule", ctx.stop);
    // A failed decision has left the item pending; it is announced as new.
    if (decided) answer.status = decided->status;
  }
  if (answer.status == "pending")
    approvals::announce_new_approval(*ctx.approvals, answer.id, ctx.stop);
  return answer;
}

Result<bool> sent_before(store::Database& db, std::string_view job_id, std::string_view address) {
  TRY(st,
      db.prepare(
          "SELECT EXISTS(SELECT 1 FROM sent WHERE job_id = ?1 AND lower(to_addr) = lower(?2))"));
  st.bind_all(job_id, address);
  TRY(row, st.step());
  return row && st.int64(0) != 0;
}

}  // namespace tamsolix::jobs
