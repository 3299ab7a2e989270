#include "jobs/builtin/invoice_chasing/invoice_chasing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "invoices/overview.h"
#include "invoices/settled_reminder.h"
#include "invoices/stages.h"
#include "invoices/stripe.h"
#include "jobs/builtin/invoice_chasing/reminder_stages.h"
#include "jobs/builtin/invoice_chasing/texts.h"
#include "jobs/builtin/invoice_chasing/wording.h"
#include "jobs/job_mailbox.h"
#include "jobs/proposals.h"
#include "jobs/run_digest.h"
#include "jobs/run_items.h"
#include "mail/email_address.h"
#include "mail/email_meta.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace chasing {
namespace {

constexpr std::size_t kMaxDraftsPerRun = 10;
constexpr std::int64_t kPendingLookLimit = 1000;
constexpr std::string_view kStripePrefix = "invoice:stripe:";

std::string plural(std::int64_t n) { return n == 1 ? "" : "s"; }
std::string num(std::int64_t n) { return std::to_string(n); }

bool declared(const RunContext& ctx, std::string_view connector) {
  return std::find(ctx.connectors.begin(), ctx.connectors.end(), connector) != ctx.connectors.end();
}

struct LoadedInvoices {
  std::vector<invoices::Invoice> rows;
  bool csv_any = false;
  bool stripe_present = false;
  std::optional<std::string> stripe_failure;
  // Stripe had more open invoices than one listing reads: those left out
  // cannot be told from paid ones.
  bool stripe_cut = false;
};

Result<LoadedInvoices, RunError> load_chasing_invoices(RunContext& ctx) {
  LoadedInvoices out;
  if (declared(ctx, "csv")) {
    auto csv = invoices::load_csv_invoices(*ctx.data);
    if (!csv) return fail(RunError::failed(csv.error()));
    out.csv_any = !csv->empty();
    out.rows = std::move(*csv);
  }
  if (declared(ctx, "stripe")) {
    auto client = invoices::stripe_client(*ctx.data);
    if (!client) {
      out.stripe_present = true;
      out.stripe_failure = client.error();
    } else if (*client) {
      out.stripe_present = true;
      bool cut = false;
      auto rows = invoices::list_open_invoices(**client, ctx.stop, &cut);
      if (!rows) {
        out.stripe_failure = rows.error();
      } else {
        out.stripe_cut = cut;
        for (auto& row : *rows) out.rows.push_back(std::move(row));
      }
    }
  }
  return out;
}

using KeySet = std::unordered_set<std::string>;
// The invoice keys of the overdue invoices, each with its e-mail address now.
using OverdueKeys = std::unordered_map<std::string, std::optional<std::string>>;

// Keys in the order they were first added; a run holds thousands of them, so
// membership is a hash look-up, never a walk of the list.
struct KeyList {
  std::vector<std::string> order;
  KeySet seen;
  void add(const std::string& key) {
    if (seen.insert(key).second) order.push_back(key);
  }
};

struct Withdrawn {
  std::int64_t paid = 0;
  std::int64_t stripe_disconnected = 0;
  std::int64_t other = 0;
  std::int64_t address_changed = 0;
};

// Whether an invoice that is no longer overdue is known to be paid: a stored
// CSV invoice marked paid, or a Stripe invoice gone from Stripe's open list
// (read whole this run). An invoice that was cleared from the imported list,
// or is open but not overdue, is not paid.
class PaidCheck {
 public:
  PaidCheck(const LoadedInvoices& loaded, bool stripe_judged) : stripe_judged_(stripe_judged) {
    for (const auto& inv : loaded.rows) open_[invoice_key(inv)] = inv.open;
  }
  bool paid(const std::string& key) const {
    auto it = open_.find(key);
    if (it != open_.end()) return !it->second;
    return stripe_judged_ && key.starts_with(kStripePrefix);
  }

 private:
  std::unordered_map<std::string, bool> open_;
  bool stripe_judged_;
};

// Skips, through the one decision path, the pending reminders whose invoice
// is no longer overdue, and those of overdue invoices whose e-mail address is
// no longer the one the reminder goes to (this run drafts one to the address
// now, if there is one). Stripe invoices are left alone while Stripe's list is
// unknown or incomplete.
Result<Withdrawn, RunError> withdraw_settled_reminders(RunContext& ctx,
                                                       const OverdueKeys& overdue_keys,
                                                       const LoadedInvoices& loaded,
                                                       bool stripe_unjudged,
                                                       const PaidCheck& paid) {
  std::vector<approvals::ApprovalItem> pending;
  {
    auto db = ctx.data->lock_db();
    auto items =
        approvals::query_approvals(*db, std::string("pending"), ctx.job_id, kPendingLookLimit);
    if (!items) return fail(RunError::failed(items.error()));
    pending = std::move(*items);
  }
  Withdrawn out;
  for (const auto& item : pending) {
    if (item.dry_run || !item.stage_key) continue;
    auto at = item.stage_key->rfind(":stage:");
    if (at == std::string::npos) continue;
    std::string key = item.stage_key->substr(0, at);
    auto overdue = overdue_keys.find(key);
    bool address_changed = false;
    if (overdue != overdue_keys.end()) {
      if (invoices::reminder_address_stands(item.to_addr.value_or(""), overdue->second)) continue;
      address_changed = true;
    }
    bool stripe = key.starts_with(kStripePrefix);
    if (stripe && stripe_unjudged) continue;
    auto decided = approvals::decide_approval(*ctx.approvals, item.id,
                                              approvals::DecideAction::kSkip, "tamsolix", ctx.stop);
    if (!decided) continue;  // no longer pending, for instance: nothing to count
    if (address_changed) {
      ++out.address_changed;
    } else if (stripe && !loaded.stripe_present) {
      ++out.stripe_disconnected;
    } else if (paid.paid(key)) {
      ++out.paid;
    } else {
      ++out.other;
    }
  }
  return out;
}

std::vector<std::string> old_chased(const Json& state) {
  std::vector<std::string> out;
  auto it = state.find("chased");
  if (it == state.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Json row_json(const ChaseRow& row) {
  return Json{{"number", row.number}, {"customer", or_null(row.customer)},
              {"amount", row.amount}, {"daysOverdue", row.days_overdue},
              {"action", row.action}, {"stage", or_null(row.stage)}};
}

}  // namespace

ChasingDigest chasing_digest(const std::vector<invoices::Invoice>& overdue,
                             const std::vector<ChaseRow>& rows, std::int64_t paid_since,
                             const std::optional<std::string>& stripe_failure) {
  auto n = static_cast<std::int64_t>(overdue.size());
  std::int64_t d = 0, w = 0, e = 0;
  for (const auto& row : rows) {
    if (row.action == "drafted") ++d;
    if (row.action == "waiting") ++w;
    if (row.action == "no-email") ++e;
  }
  std::string text;
  if (n > 0) {
    text += util::format_text(texts::kDigestOverdue, {num(n), plural(n)}) + "\n";
    for (const auto& total : invoices::totals_by_currency(overdue)) {
      text += util::format_text(texts::kDigestTotal,
                                {invoices::format_money(total.amount, total.currency),
                                 total.currency, num(total.count)}) +
              "\n";
    }
  } else {
    text += std::string(texts::kDigestNoneOverdue) + "\n";
  }
  if (d > 0) {
    text += "\n" + util::format_text(texts::kDigestToApprove, {num(d), plural(d)}) + "\n";
    for (const auto& row : rows) {
      if (row.action != "drafted") continue;
      text += util::format_text(texts::kDigestBullet,
                                {row.number, row.customer.value_or(""), row.amount,
                                 num(row.days_overdue), row.stage.value_or("")}) +
              "\n";
    }
  }
  if (w > 0) text += "\n" + util::format_text(texts::kDigestWaiting, {num(w), plural(w)}) + "\n";
  if (e > 0) text += "\n" + util::format_text(texts::kDigestNoEmail, {num(e), plural(e)}) + "\n";
  if (paid_since > 0)
    text +=
        "\n" + util::format_text(texts::kDigestPaid, {num(paid_since), plural(paid_since)}) + "\n";
  if (stripe_failure)
    text += "\n" + util::format_text(texts::kDigestStripe, {*stripe_failure}) + "\n";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return {text, util::format_text(texts::kDigestSummary, {num(n), num(d), num(paid_since)})};
}

RunOutcome run_invoice_chasing(RunContext& ctx, invoices::Date today) {
  if (!declared(ctx, "stripe") && !declared(ctx, "csv"))
    return fail(RunError::failed(std::string(texts::kNoInvoiceConnector)));
  TRY(loaded, load_chasing_invoices(ctx));
  if (!loaded.csv_any && !loaded.stripe_present)
    return fail(RunError::failed(std::string(texts::kNoInvoicesYet)));
  if (loaded.stripe_failure) {
    if (loaded.rows.empty())
      return fail(
          RunError::failed(util::format_text(texts::kStripeFailed, {*loaded.stripe_failure})));
    log_run_line(ctx, "warn", util::format_text(texts::kStripeNotRead, {*loaded.stripe_failure}));
  }
  if (loaded.stripe_cut) {
    log_run_line(ctx, "warn",
                 util::format_text(texts::kStripeListCut,
                                   {num(invoices::kStripeMaxPages * invoices::kStripePageSize)}));
  }
  // Stripe's keys cannot be judged when its list is missing or incomplete.
  const bool stripe_unjudged = loaded.stripe_failure.has_value() || loaded.stripe_cut;

  const invoices::StageList stages = invoices::reminder_stages(*ctx.data);

  std::vector<invoices::Invoice> overdue;
  OverdueKeys overdue_keys;
  for (const auto& inv : loaded.rows) {
    if (!invoices::is_overdue(inv, today)) continue;
    overdue.push_back(inv);
    overdue_keys.emplace(invoice_key(inv), inv.email);
  }

  const PaidCheck paid_check(loaded, loaded.stripe_present && !stripe_unjudged);
  Withdrawn withdrawn;
  if (!ctx.dry_run) {
    TRY(w, withdraw_settled_reminders(ctx, overdue_keys, loaded, stripe_unjudged, paid_check));
    withdrawn = w;
  }

  KeyList chased;
  std::int64_t paid_since = 0;
  for (const auto& key : old_chased(ctx.state)) {
    bool stripe = key.starts_with(kStripePrefix);
    if (overdue_keys.contains(key) || (stripe && stripe_unjudged)) {
      chased.add(key);
    } else if (paid_check.paid(key)) {
      ++paid_since;
    }
    // Otherwise (Stripe disconnected, the invoice cleared from the imported
    // list or no longer overdue) it leaves the list without being called paid.
  }

  std::vector<invoices::Invoice> sorted = overdue;
  std::stable_sort(
      sorted.begin(), sorted.end(), [&](const invoices::Invoice& a, const invoices::Invoice& b) {
        return invoices::days_between(*a.due, today) > invoices::days_between(*b.due, today);
      });

  std::optional<std::int64_t> connection_id;
  std::optional<std::string> sender_name;
  bool any_email = std::any_of(sorted.begin(), sorted.end(),
                               [](const invoices::Invoice& inv) { return inv.email.has_value(); });
  if (any_email) {
    TRY(account, open_job_mailbox(ctx));
    connection_id = account.connection_id;
    sender_name = account.config.display_name;
  }
  const std::string system_text = reminder_system_prompt(sender_name, ctx.instructions);

  std::vector<ChaseRow> rows;
  std::size_t drafted = 0;
  // The items are written together, in one transaction, once the invoices
  // are done: one write instead of one per overdue invoice. A run that ends
  // early still keeps the items of the invoices it handled.
  std::vector<NewItem> items;
  auto keep_items_and_end = [&](RunError error) -> RunOutcome {
    (void)record_items(*ctx.data, ctx.run_id, items);
    return fail(std::move(error));
  };
  for (const auto& inv : sorted) {
    ChaseRow row;
    row.number = inv.number;
    row.customer = inv.customer_name;
    row.amount = invoices::format_money(inv.amount_minor, inv.currency);
    row.days_overdue = std::max<std::int64_t>(1, invoices::days_between(*inv.due, today));
    if (!inv.email || !mail::is_email_address(*inv.email)) {
      row.action = "no-email";
      rows.push_back(std::move(row));
      continue;
    }
    const std::string key = invoice_key(inv);
    std::vector<StageState> states;
    for (std::size_t i = 0; i < stages.size(); ++i) {
      auto state = last_stage_state(ctx, inv, today, i);
      if (!state) return keep_items_and_end(RunError::failed(state.error()));
      states.push_back(*state);
    }
    if (std::any_of(states.begin(), states.end(),
                    [](const StageState& s) { return s.kind != StageState::Kind::kNone; }))
      chased.add(key);
    auto choice = choose_reminder_stage(row.days_overdue, stages, states);
    if (auto* draft = std::get_if<DraftStage>(&choice)) {
      if (drafted >= kMaxDraftsPerRun) {
        row.action = "not-yet";
      } else {
        std::string stage_name(reminder_stage_name(draft->index, stages.size()));
        auto reminder = compose_reminder(ctx, system_text, inv, draft->index, stage_name,
                                         row.days_overdue, sender_name);
        if (!reminder) return keep_items_and_end(std::move(reminder).error());
        Proposal proposal;
        proposal.kind = "email";
        proposal.to_addr = inv.email;
        proposal.subject = reminder->subject;
        proposal.body = reminder->body;
        proposal.stage_key = stage_key(inv, draft->index);
        proposal.meta = mail::write_email_meta(mail::EmailMeta{connection_id, std::nullopt, {}});
        invoices::add_drafted_invoice(proposal.meta, inv);
        auto answer = propose_approval(ctx, proposal);
        if (!answer) return keep_items_and_end(std::move(answer).error());
        ++drafted;
        row.action = "drafted";
        row.stage = stage_name;
        chased.add(key);
      }
    } else {
      switch (std::get<StageWait>(choice)) {
        case StageWait::kWaiting:
          row.action = "waiting";
          break;
        case StageWait::kNotYet:
          row.action = "not-yet";
          break;
        case StageWait::kDone:
          row.action = "done";
          break;
      }
    }
    items.push_back(NewItem{"invoice", key, row_json(row)});
    rows.push_back(std::move(row));
  }

  auto digest = chasing_digest(overdue, rows, paid_since, loaded.stripe_failure);
  items.push_back(NewItem{"digest", std::nullopt, Json{{"text", digest.text}}});
  TRY_VOID(record_items(*ctx.data, ctx.run_id, items));
  if (drafted > 0 || paid_since > 0 || loaded.stripe_failure)
    send_run_digest(ctx, texts::kDigestTitle, digest.text, digest.summary);

  Json chased_json = Json::array();
  for (const auto& key : chased.order) chased_json.push_back(key);
  ctx.state = Json{{"chased", chased_json}};

  auto d = static_cast<std::int64_t>(drafted);
  std::string summary = util::format_text(
      texts::kRunSummary, {num(static_cast<std::int64_t>(overdue.size())), num(d), plural(d)});
  if (paid_since > 0) summary += util::format_text(texts::kRunSummaryPaid, {num(paid_since)});
  if (withdrawn.paid > 0)
    summary += util::format_text(texts::kRunSummaryWithdrawnPaid, {num(withdrawn.paid)});
  if (withdrawn.stripe_disconnected > 0)
    summary +=
        util::format_text(texts::kRunSummaryWithdrawnStripe, {num(withdrawn.stripe_disconnected)});
  if (withdrawn.other > 0)
    summary += util::format_text(texts::kRunSummaryWithdrawnOther, {num(withdrawn.other)});
  if (withdrawn.address_changed > 0)
    summary += util::format_text(texts::kRunSummaryWithdrawnAddress, {num(withdrawn.address_changed)});
  return summary;
}

}  // namespace chasing

RunOutcome InvoiceChasing::run(RunContext& ctx) {
  return chasing::run_invoice_chasing(ctx, invoices::overdue_today());
}

}  // namespace tamsolix::jobs
