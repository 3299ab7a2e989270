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

// The rows of a table read with a mapping, ready to be written. Of several
// rows of one number the first decides, whether it reads or not; the later
// ones are left out and listed in `problems` as appearing twice.
struct ParsedImport {
  std::vector<Invoice> accepted;  // file order, numbers unique
  std::vector<CsvProblem> problems;
  // Every number the file lists: the accepted ones and those of rows that
  // gave a reason but whose number cell could be read.
  std::vector<std::string> listed;
  // A row that gave a reason but whose number could be read, the first of
  // its number: its paid cell or its amount may still say that the stored
  // invoice is settled ("Open amount 0.00" where an export has no paid
  // column); else the stored invoice stays open.
  struct ProblemOf {
    std::size_t problem;  // index into `problems`
    std::string number;
    // The row's e-mail cell; none when it is empty. A stored invoice that
    // stays open takes the address the file now gives it, so that no
    // reminder goes to the address it had before.
    std::optional<std::string> email;
    bool paid = false;        // its paid cell reads paid
    std::string amount_cell;  // empty when it has none
    // What its currency cell writes, trimmed and upper case; empty when it
    // writes nothing and the default currency would stand in.
    std::string currency;
  };
  std::vector<ProblemOf> problem_rows;  // numbers unique, none of them accepted
};
ParsedImport parse_import_rows(const CsvTable& table, const Mapping& mapping);

struct ImportCounts {
  std::int64_t added = 0, updated = 0, closed = 0;
  // Unsettled problem rows whose stored invoice is open: it stays open, and
  // is chased while it has a valid e-mail address.
  struct LeftOpen {
    std::size_t problem;  // index into `problems`
    std::string number;
    bool has_address = false;
  };
  std::vector<LeftOpen> left_open;
};
// Writes the accepted invoices in one transaction. Stored open invoices are
// marked paid when a problem row shows them settled (judged against the
// stored invoice's currency), and, with `full_list`, when the file does not
// list them. One that a problem row leaves open takes the row's e-mail
// address, or none when that is empty or not an address.
Result<ImportCounts> write_import(store::DataState& data, const ParsedImport& parsed,
                                  bool full_list);

}  // namespace tamsolix::invoices
