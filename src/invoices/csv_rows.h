#pragma once

// Turning the rows of a CSV export into invoices: which column holds what
// (guessed from English and Dutch header names, then chosen by the owner),
// and the rules for each cell. Pure functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "invoices/amount_cell.h"
#include "invoices/csv_table.h"
#include "invoices/invoice.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

enum class DateOrder { kYmd, kDmy, kMdy };

std::string_view date_order_name(DateOrder order);

using Column = std::optional<std::uint64_t>;

struct Mapping {
  Column number, customer, email, amount, currency, due, paid;
  std::string default_currency = "EUR";
  DateOrder date_order = DateOrder::kDmy;
  bool full_list = true;
};

// The ten keys in their order; a column is an index or null.
Json mapping_json(const Mapping& mapping);
// Missing columns are null; defaultCurrency, dateOrder and fullList are required.
Result<Mapping> read_mapping(const Json& value);

struct DateParts {
  std::uint32_t first = 0, second = 0, third = 0;
  bool year_first = false;
};

struct CsvProblem {
  std::uint64_t line = 0;
  std::string reason;
};
Json problem_json(const CsvProblem& problem);

// Lower case (full Unicode), without blanks, "-" and "_".
std::string normalise_header(std::string_view header);

struct MappingGuess {
  Mapping mapping;
  bool date_order_unsure = false;
};
MappingGuess guess_mapping(const CsvTable& table);
std::pair<DateOrder, bool> guess_date_order(const std::vector<std::string>& due_cells);

std::optional<DateParts> guess_date_parts(std::string_view cell);
Result<Date> parse_csv_date(std::string_view cell, DateOrder order);
// True for "paid", false for "unpaid".
Result<bool> parse_paid_cell(std::string_view cell);
// A row's currency as written: its cell, else the default, trimmed and upper
// case, not yet checked to be a code.
std::string row_currency(const std::vector<std::string>& cells, const Mapping& mapping);
// A row's currency (its cell, else the default) and its amount in it, or the
// first reason either gives.
struct RowAmount {
  std::int64_t minor = 0;
  std::string currency;
};
Result<RowAmount> parse_row_amount(const std::vector<std::string>& cells, const Mapping& mapping);
Result<Invoice> parse_csv_invoice_row(const std::vector<std::string>& cells,
                                      const Mapping& mapping);

}  // namespace tamsolix::invoices
