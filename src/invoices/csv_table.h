#pragma once

// Reading a CSV export into a header and rows. Our own reader, because the
// rows need the line on which each record begins (quoted cells may hold line
// breaks) and the limits must be checked before the work is done.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsolix::invoices {

inline constexpr std::size_t kCsvMaxBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kCsvMaxRows = 5000;
// An invoice export has a few dozen columns at most; far more is not a list
// of invoices and would only cost time and memory.
inline constexpr std::size_t kCsvMaxColumns = 500;

struct CsvRow {
  std::uint64_t line = 0;          // 1-based line (counted by LF) on which the record begins
  std::vector<std::string> cells;  // trimmed
};

struct CsvTable {
  std::vector<std::string> headers;  // trimmed
  std::vector<CsvRow> rows;          // blank records left out
};

// ";", "\t" or ",", chosen from the first line; "," wins ties.
char choose_delimiter(std::string_view text);

// The whole file: at most 5 MiB, 5000 non-blank rows and 500 columns. A first
// line "sep=X" names the delimiter and is no record.
Result<CsvTable> read_csv_table(std::string_view text);

// The same reader with other limits, for measuring beyond them.
Result<CsvTable> read_csv_table_with_limits(std::string_view text, std::size_t max_bytes,
                                            std::size_t max_rows);

}  // namespace tamsolix::invoices
