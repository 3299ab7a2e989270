// The CSV file reader and everything the preview and import do with its rows:
// any bytes must give a table or one of the whole-file texts, never a crash,
// and the rows must keep the limits and their order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "invoices/csv_import.h"
#include "invoices/csv_rows.h"
#include "invoices/csv_table.h"

using namespace tamsolix::invoices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = read_csv_table(text);
  if (!table) return 0;
  if (table->rows.size() > kCsvMaxRows || table->headers.size() > kCsvMaxColumns) std::abort();
  std::uint64_t last_line = 0;
  for (const auto& row : table->rows) {
    if (row.line < last_line || row.line == 0 || row.cells.size() > kCsvMaxColumns) std::abort();
    last_line = row.line;
  }
  MappingGuess guess = guess_mapping(*table);
  for (bool full_list : {true, false}) {
    guess.mapping.full_list = full_list;
    ParsedImport parsed = parse_import_rows(*table, guess.mapping);
    if (parsed.accepted.size() + parsed.problems.size() != table->rows.size()) std::abort();
    for (const auto& inv : parsed.accepted) {
      if (inv.number.empty() || inv.currency.size() != 3) std::abort();
      format_money(inv.amount_minor, inv.currency);
    }
    // The first row of a number decides: a number is accepted once or
    // decided by one problem row, never both.
    std::set<std::string> numbers;
    for (const auto& inv : parsed.accepted) {
      if (!numbers.insert(inv.number).second) std::abort();
    }
    for (const auto& p : parsed.problem_rows) {
      if (p.problem >= parsed.problems.size() || !numbers.insert(p.number).second) std::abort();
    }
  }
  (void)invoices_csv_preview(text);
  (void)invoices_csv_preview(text, guess.mapping);
  return 0;
}
