#pragma once

// The invoices section's overview: the connected Stripe account, the stored
// CSV invoices, the overdue invoices of both sources (most overdue first) and
// the overdue total per currency. Reads only; writes nothing, logs nothing.

#include <cstdint>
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

// Takes the database lock for each read, never across the Stripe requests.
// A Stripe failure is part of the answer (`stripeError`).
Result<Json> invoices_overview(store::DataState& data, std::stop_token stop = {});

}  // namespace tamsolix::invoices
