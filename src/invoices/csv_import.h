#pragma once

// The CSV commands of the invoices section: preview a file with a guessed
// column mapping, import it with the owner's mapping, forget every import.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invoices/csv_rows.h"
#include "invoices/csv_table.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

// {"headers","mapping","dateOrderUnsure","rows","sample","problems",
// "currencyColumn"}; no stored data. The sample and the problems are read
// with the owner's edited mapping when there is one, else with the guess.
// "currencyColumn" is the column that holds currency codes while the mapping
// takes the default currency instead, or null.
Result<Json> invoices_csv_preview(std::string_view text,
                                  const std::optional<Mapping>& edited = std::nullopt);

// {"added","updated","closed","problems"}. The file is read and every row
// parsed before the database lock is taken; the writes are one transaction,
// rolled back whole on any database failure.
Result<Json> invoices_csv_import(store::DataState& data, std::string_view text,
                                 const Mapping& mapping);

// The number of imported invoices deleted.
Result<Json> invoices_csv_clear(store::DataState& data);

// The rows of a table read with a mapping, ready to be written.
struct ParsedImport {
  std::vector<Invoice> accepted;  // file order, numbers unique
  std::vector<CsvProblem> problems;
  // Every number the file lists: the accepted ones and those of rows that
  // gave a reason but whose number cell could be read.
  std::vector<std::string> listed;
  // Rows that gave a reason, by their number (none of them accepted): the
  // paid cell still says whether the stored invoice may be chased.
  std::vector<std::string> paid_in_problems;  // the paid cell reads "paid"
  struct UnreadablePaid {
    std::size_t problem;  // index into `problems`
    std::string number;
  };
  std::vector<UnreadablePaid> unreadable_paid;
};
ParsedImport parse_import_rows(const CsvTable& table, const Mapping& mapping);

struct ImportCounts {
  std::int64_t added = 0, updated = 0, closed = 0;
  // Problems whose paid cell could not be read while their stored invoice is
  // open: it stays open and will be chased.
  std::vector<ParsedImport::UnreadablePaid> left_open;
};
// Writes the accepted invoices in one transaction. Stored open invoices are
// marked paid when a problem row says they are paid, and, with `full_list`,
// when the file does not list them.
Result<ImportCounts> write_import(store::DataState& data, const ParsedImport& parsed,
                                  bool full_list);

}  // namespace tamsolix::invoices
