/*
 * Runs the CSV reader over small in-memory texts and compares the whole outcome: the chosen
 * delimiter, the trimmed headers, the cells of each row with the line it begins on, or the exact
 * error text. Most tests loop over a local table of named cases, so a new rule is usually one more
 * entry there. The size and row limits have tests of their own, because their texts are built to
 * land exactly on the limit and then one step past it.
 */
#include "invoices/csv_table.h"

#include <gtest/gtest.h>

#include "invoices/texts.h"

namespace tamsolix::invoices {
namespace {

using Cells = std::vector<std::string>;

// choose_delimiter starts from ";" and lets tab, then comma, take over when their count is at
// least as high. So "a;b,c", with one of each, gives a comma, and "abc", where all three counts
// are zero, gives a comma too. Changing one of those comparisons from >= to > breaks the tie cases
// here.
TEST(CsvDelimiter, ChosenFromTheFirstLineWithCommaWinningTies) {
  struct Case {
    std::string_view name;
    std::string_view text;
    char delimiter;
  } cases[] = {
      {"more semicolons", "a;b;c,d\n1,2,3", ';'},
      {"tie semicolon and comma", "a;b,c", ','},
      {"tie tab and semicolon", "a\tb;c", '\t'},
      {"none at all", "abc", ','},
      {"empty text", "", ','},
      {"only the first line counts", "a;b\n,,,,,,", ';'},
      {"a CR before the LF is not part of the line", "a\tb\r\nc,d,e", '\t'},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message; without it a failed expectation in the loop would
    // not say which entry it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_delimiter(c.text), c.delimiter);
  }
}

TEST(CsvTable, RecordsCellsAndLineNumbers) {
  struct Row {
    std::uint64_t line;
    Cells cells;
  };
  struct Case {
    std::string_view name;
    std::string text;
    Cells headers;
    std::vector<Row> rows;
  } cases[] = {
      {"LF", "a,b\n1,2\n3,4\n", {"a", "b"}, {{2, {"1", "2"}}, {3, {"3", "4"}}}},
      {"CRLF gives the same lines",
       "a,b\r\n1,2\r\n3,4\r\n",
       {"a", "b"},
       {{2, {"1", "2"}}, {3, {"3", "4"}}}},
      // Lines are counted by LF: a file with CR alone is all on line 1.
      {"CR alone ends records", "a,b\r1,2\r3,4", {"a", "b"}, {{1, {"1", "2"}}, {1, {"3", "4"}}}},
      {"quoted line break spans two lines",
       "a,b\n\"x\ny\",2\n3,4\n",
       {"a", "b"},
       {{2, {"x\ny", "2"}}, {4, {"3", "4"}}}},
      {"quoted CRLF",
       "a,b\r\n\"x\r\ny\",2\r\n3,4",
       {"a", "b"},
       {{2, {"x\r\ny", "2"}}, {4, {"3", "4"}}}},
      {"doubled quotes and delimiters inside quotes",
       "a;b\n\"say \"\"hi\"\"; ok\";2",
       {"a", "b"},
       {{2, {"say \"hi\"; ok", "2"}}}},
      {"cells and headers are trimmed",
       " Invoice # \t, Amount\n  A1 ,\u00a0 12 \n",
       {"Invoice #", "Amount"},
       {{2, {"A1", "12"}}}},
      {"blank and delimiter-only rows are skipped",
       "a,b\n\n,\n  ,  \n1,2\n",
       {"a", "b"},
       {{5, {"1", "2"}}}},
      {"rows of any length",
       "a,b,c\n1\n1,2,3,4\n",
       {"a", "b", "c"},
       {{2, {"1"}}, {3, {"1", "2", "3", "4"}}}},
      {"two byte order marks change no line",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a,b\n1,2",
       {"a", "b"},
       {{2, {"1", "2"}}}},
      {"empty lines before the header", "\n\na,b\n1,2", {"a", "b"}, {{4, {"1", "2"}}}},
      {"trailing delimiter makes an empty last cell", "a,b\n1,\n", {"a", "b"}, {{2, {"1", ""}}}},
      {"tab-separated", "a\tb\n1\t2", {"a", "b"}, {{2, {"1", "2"}}}},
      // What a spreadsheet writes for another locale: the line names the
      // delimiter, is no header, and still counts as a line of the file.
      {"sep line names the delimiter", "sep=;\na;b,c\n1;2,5\n", {"a", "b,c"}, {{3, {"1", "2,5"}}}},
      {"sep line with CRLF and a BOM",
       "\xEF\xBB\xBFsep=,\r\na;b,c\r\n1;2,5",
       {"a;b", "c"},
       {{3, {"1;2", "5"}}}},
      {"sep line in capitals", "SEP=\t\na\tb,c\n1\t2", {"a", "b,c"}, {{3, {"1", "2"}}}},
      {"a header that only begins like one", "sep=;x,y\n1,2", {"sep=;x", "y"}, {{2, {"1", "2"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is returned apart from the rows, so the expected rows of a case start with the
    // second record.
    auto table = read_csv_table(c.text);
    // An ASSERT leaves the whole test, not just this case: the table must not be dereferenced when
    // reading failed. Entries after the failing one are then not run.
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->headers, c.headers);
    // The sizes must agree before the loop below indexes both lists by the same k; an EXPECT here
    // would let it run past the end of a shorter result.
    ASSERT_EQ(table->rows.size(), c.rows.size());
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      EXPECT_EQ(table->rows[k].line, c.rows[k].line) << k;
      EXPECT_EQ(table->rows[k].cells, c.rows[k].cells) << k;
    }
  }
}

// Each text here must be refused as a whole, with no partial table. A text without records leaves
// the headers empty, which counts as no header just like a header of blanks. The column cases pin
// the order of the checks: 501 commas end the record at its 501st field, so the column error wins
// over the open quote behind it, while 499 commas make the quoted field the 500th, still within
// the limit, and the quote error is reported.
TEST(CsvTable, WholeFileFailures) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty text", "", std::string(texts::kCsvNoHeader)},
      {"header of only delimiters", ",,,\n1,2", std::string(texts::kCsvNoHeader)},
      {"header of only semicolons", ";;\n1;2", std::string(texts::kCsvNoHeader)},
      {"header of blanks", "  ,  \n1,2", std::string(texts::kCsvNoHeader)},
      {"only byte order marks", "\xEF\xBB\xBF", std::string(texts::kCsvNoHeader)},
      {"unclosed quote in the header", "\"a,b\n1,2",
       "The first line could not be read: a quoted field is not closed"},
      // Counted in records (the empty line is none), plus the header and one.
      {"unclosed quote in the second record", "a,b\n1,2\n\n3,\"4\n5,6",
       "Line 3 could not be read: a quoted field is not closed"},
      {"after a sep line", "sep=,\na,b\n1,\"2",
       "Line 3 could not be read: a quoted field is not closed"},
      {"a header of a million commas", std::string(1000000, ','),
       "The first line has more than 500 columns. Export only the invoice columns and try "
       "again."},
      {"a row of too many columns", "a,b\n1,2\n" + std::string(600, ','),
       "Line 3 has more than 500 columns. Export only the invoice columns and try again."},
      // The record ends at its 501st field: what follows is never read.
      {"a header refused before a later fault", std::string(501, ',') + "\"never closed",
       "The first line has more than 500 columns. Export only the invoice columns and try "
       "again."},
      {"a row refused before a later fault", "a,b\n" + std::string(501, ',') + "\"never closed",
       "Line 2 has more than 500 columns. Export only the invoice columns and try again."},
      {"exactly 500 columns, then a fault", std::string(499, ',') + "\"never closed",
       "The first line could not be read: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_csv_table(c.text);
    ASSERT_FALSE(table);
    // Compares the complete sentence, so a change to the wording or to the numbers filled into it
    // shows up here.
    EXPECT_EQ(table.error(), c.error);
  }
}

// The limit is inclusive. "number," is 7 bytes and the line feed 1, so kCsvMaxBytes - 8 filler
// bytes give a text of exactly the limit.
TEST(CsvTable, SizeLimitIsFiveMebibytes) {
  // A long header cell brings the text to the size.
  std::string text = "number," + std::string(kCsvMaxBytes - 8, 'x') + "\n";
  ASSERT_EQ(text.size(), kCsvMaxBytes);
  // A header without any rows is a successful read, so this text passes once its size is accepted.
  EXPECT_TRUE(read_csv_table(text));
  text += "1";
  auto over = read_csv_table(text);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), texts::kCsvTooBig);
}

// Blank records are dropped before the row limit is checked, so the ten "," lines after 5000 real
// rows must not count towards it.
TEST(CsvTable, RowLimitCountsOnlyNonBlankRows) {
  std::string text = "number,amount\n";
  for (int i = 0; i < 5000; ++i) text += "A" + std::to_string(i) + ",1\n";
  for (int i = 0; i < 10; ++i) text += ",\n";
  auto full = read_csv_table(text);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->rows.size(), 5000u);
  EXPECT_EQ(full->rows.back().line, 5001u);

  // This is the 5001st row with content, and the first record to meet a table that is already
  // full.
  text += "B,2\n";
  auto over = read_csv_table(text);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The file has more than 5000 invoices. Export only unpaid ones.");
}

}  // namespace
}  // namespace tamsolix::invoices
