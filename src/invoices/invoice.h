#pragma once

// The one shape of an invoice, whichever source it came from (Stripe or an
// imported CSV file), and the money text every screen and reminder uses.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

using Date = std::chrono::year_month_day;

struct Invoice {
  std::string source;  // "stripe" or "csv"
  std::string id;      // Stripe's invoice id; the number again for a CSV invoice
  std::string number;
  std::optional<std::string> customer_name;
  std::optional<std::string> email;
  std::int64_t amount_minor = 0;  // still owed, in minor units
  std::string currency;
  std::optional<Date> due;  // a local calendar day
  bool open = true;
  std::optional<std::string> link;  // only ever an https:// address
};

// {"source","id","number","customerName","email","amountMinor","currency",
//  "due","open","link"}; absent values are null, due is YYYY-MM-DD.
Json invoice_json(const Invoice& invoice);

// YYYY-MM-DD.
std::string format_date(Date date);

// Every stored CSV invoice, ordered by due date (none first), then number.
// Takes the database lock for the one query.
Result<std::vector<Invoice>> load_csv_invoices(store::DataState& data);

// "YYYY-MM-DD" exactly, naming a real day; anything else gives none.
std::optional<Date> parse_due_date(const std::optional<std::string>& text);

// ASCII letters upper-cased, everything else unchanged.
std::string ascii_upper(std::string_view text);

// 0, 2 or 3 decimals for a currency code (any case; unknown codes have 2).
int currency_decimals(std::string_view currency);

// "$1,234.56", "-€1,234.56", "KWD 1,234.567", "CHF 1.00"; never fails.
std::string format_money(std::int64_t amount_minor, std::string_view currency);

// Due before `today`, open, and with something still owed.
bool is_overdue(const Invoice& invoice, Date today);
// Whole days from `due` to `today` (1 for yesterday).
std::int64_t days_between(Date due, Date today);

// The local date against which invoices are overdue: the chasing run, the
// check of an approved reminder and the overview all take it from here.
Date overdue_today();
// Makes overdue_today() answer `today`; none restores the clock. Tests only.
void set_overdue_today_for_testing(std::optional<Date> today);

}  // namespace tamsolix::invoices
