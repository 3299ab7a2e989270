#pragma once

// The invoice-chasing job. One run reads the open invoices (the imported CSV
// ones, then Stripe's), finds the overdue ones, withdraws the pending
// reminders of invoices that no longer need them, decides per overdue invoice
// which reminder stage is due, has at most 10 reminders written and proposes
// them for approval, records one item per invoice and a digest, and keeps the
// list of chased invoices in the job's state.
//
// The order of a run: invoices -> stages -> overdue -> withdraw (real runs
// only) -> chased list -> mailbox -> per invoice: stage states, choice,
// wording (wording.h), proposal, item -> digest -> state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "invoices/invoice.h"
#include "jobs/job.h"

namespace tamsolix::jobs {

class InvoiceChasing : public Job {
 public:
  // Reads today's local date once and blocks on the run's task.
  RunOutcome run(RunContext& ctx) override;
};

namespace chasing {

// One overdue invoice's line of the run, the payload of its "invoice" item.
struct ChaseRow {
  std::string number;
  std::optional<std::string> customer;
  std::string amount;  // money text
  std::int64_t days_overdue = 0;
  std::string action;  // drafted, waiting, not-yet, done, no-email
  std::optional<std::string> stage;
};

struct ChasingDigest {
  std::string text;
  std::string summary;
};

// The digest of a run over `overdue` (in the order of the invoice list) and
// its rows (in sorted order).
ChasingDigest chasing_digest(const std::vector<invoices::Invoice>& overdue,
                             const std::vector<ChaseRow>& rows, std::int64_t paid_since,
                             const std::optional<std::string>& stripe_failure);

// The run against a given local date.
RunOutcome run_invoice_chasing(RunContext& ctx, invoices::Date today);

}  // namespace chasing
}  // namespace tamsolix::jobs
