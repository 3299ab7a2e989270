#pragma once

// The invoices section's overview: the connected Stripe account, the stored
// CSV invoices, the overdue invoices of both sources (most overdue first) and
// the overdue total per currency. Reads only; writes nothing, logs nothing.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "invoices/invoice.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

struct CurrencyTotal {
  std::string currency;     // as the invoices carry it, compared byte for byte
  std::int64_t amount = 0;  // capped at the 64-bit limits, never wrapped
  std::int64_t count = 0;
};

// Totals in order of each currency's first appearance.
std::vector<CurrencyTotal> totals_by_currency(const std::vector<Invoice>& overdue);

// Due before `today`, open, and with something still owed.
bool is_overdue(const Invoice& invoice, Date today);
// Whole days from `due` to `today` (1 for yesterday).
std::int64_t days_between(Date due, Date today);

// The local date against which invoices are overdue: the chasing run, the
// check of an approved reminder and the overview all take it from here.
Date overdue_today();
// Makes overdue_today() answer `today`; none restores the clock. Tests only.
void set_overdue_today_for_testing(std::optional<Date> today);

// Takes the database lock for each read, never across the Stripe requests.
// A Stripe failure is part of the answer (`stripeError`).
Result<Json> invoices_overview(store::DataState& data, std::stop_token stop = {});

}  // namespace tamsolix::invoices
