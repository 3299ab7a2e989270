/*
 * Works out which payment reminder, if any, an invoice should get next. last_stage_state turns the
 * newest matching approvals row of one stage into a StageState, and choose_reminder_stage picks
 * from such states, in stage order, without touching the database. The two meet only through
 * StageState, and stage_key must yield the same text that is stored in approvals.stage_key.
 */
#include "jobs/builtin/invoice_chasing/reminder_stages.h"

#include <algorithm>
#include <chrono>

#include "util/local_time.h"
#include "util/text.h"

namespace tamsolix::jobs::chasing {

std::string_view reminder_stage_name(std::size_t index, std::size_t stage_count) {
  // With a single stage, index 0 is both first and last; the count check keeps it "friendly".
  if (stage_count >= 2 && index + 1 == stage_count) return "final";
  return index == 0 ? "friendly" : "firm";
}

std::string invoice_key(const invoices::Invoice& invoice) {
  return util::format_text("invoice:{}:{}", {invoice.source, invoice.id});
}

std::string stage_key(const invoices::Invoice& invoice, std::size_t index) {
  return util::format_text("{}:stage:{}", {invoice_key(invoice), std::to_string(index + 1)});
}

Result<StageState> last_stage_state(const RunContext& ctx, const invoices::Invoice& invoice,
                                    invoices::Date today, std::size_t index) {
  std::string key = stage_key(invoice, index);
  std::optional<std::string> status;
  std::optional<std::string> stamp;
  {
    auto db = ctx.data->lock_db();
    // decided_via may be NULL, and IS then gives false where = would give NULL and drop the
    // owner's rejections too. The time is the sending, else the decision, else the creation.
    auto st = db->prepare(
        "SELECT a.status, COALESCE((SELECT s.sent_at FROM sent s WHERE s.approval_id = a.id), "
        "a.decided_at, a.created_at) FROM approvals a WHERE a.job_id = ?1 AND a.stage_key = ?2 "
        "AND a.dry_run = 0 AND NOT (a.status = 'rejected' AND a.decided_via IS 'tamsolix') "
        "ORDER BY a.id DESC LIMIT 1");
    if (!st) return fail(st.error());
    st->bind(1, ctx.job_id).bind(2, key);
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return StageState::none();
    status = st->optional_text(0);
    stamp = st->optional_text(1);
  }
  if (status == "pending" || status == "sending") return StageState::waiting();
  // Another status, such as "approved", or a NULL one counts as no stage.
  if (status != "sent" && status != "rejected" && status != "expired" && status != "failed")
    return StageState::none();
  StageState::Ending ending = status == "sent"      ? StageState::Ending::kSent
                              : status == "expired" ? StageState::Ending::kExpired
                                                    : StageState::Ending::kOther;
  std::int64_t days = 0;
  if (stamp) {
    // A time that can't be parsed leaves days at 0, as if the stage ended today.
    if (auto instant = util::parse_timestamp(*stamp)) {
      auto day = std::chrono::sys_days(util::local_date_of(*instant));
      days = (std::chrono::sys_days(today) - day).count();
    }
  }
  return StageState::done(days, ending);
}

StageChoice choose_reminder_stage(std::int64_t days_overdue, const invoices::StageList& stages,
                                  const std::vector<StageState>& given) {
  auto has = [&](auto pred) { return std::any_of(given.begin(), given.end(), pred); };
  if (has([](const StageState& s) { return s.kind == StageState::Kind::kWaiting; }))
    return StageWait::kWaiting;
  const bool any_sent = has([](const StageState& s) {
    return s.kind == StageState::Kind::kDone && s.ending == StageState::Ending::kSent;
  });
  std::vector<StageState> states = given;
  for (auto& s : states) {
    if (!any_sent && s.kind == StageState::Kind::kDone && s.ending == StageState::Ending::kExpired)
      s = StageState::none();
  }
  // A states list shorter than stages reads as not done from its end on.
  std::size_t n = 0;
  while (n < stages.size() && n < states.size() && states[n].kind == StageState::Kind::kDone) ++n;
  if (n >= stages.size()) return StageWait::kDone;
  if (days_overdue < static_cast<std::int64_t>(stages[n])) return StageWait::kNotYet;
  if (n > 0) {
    // With stages 3, 10, 21, the third needs 21 - 10 = 11 days after the second, however long
    // overdue the invoice is.
    auto gap = static_cast<std::int64_t>(stages[n]) - static_cast<std::int64_t>(stages[n - 1]);
    if (states[n - 1].days_since < gap) return StageWait::kNotYet;
  }
  return DraftStage{n};
}

}  // namespace tamsolix::jobs::chasing
