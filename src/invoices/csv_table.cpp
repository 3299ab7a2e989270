#include "invoices/csv_table.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "invoices/texts.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Walks the text record by record, counting the LFs it passes so that each
// record knows its line without counting from the start again.
class CsvReader {
 public:
  // `lines_before`: lines of the file that come before `text`.
  CsvReader(std::string_view text, char delimiter, std::uint64_t lines_before)
      : text_(text), delimiter_(delimiter), lf_seen_(lines_before) {}

  // Reads the next record into `fields`. False at the end of the text.
  // `error` is set when the record cannot be read. The record ends early once
  // it holds more than kCsvMaxColumns fields: a file of nothing but commas
  // is refused without splitting millions of them.
  bool next(std::vector<std::string>& fields, std::uint64_t& line, std::string& error) {
    // Empty lines are no records.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) advance(1);
    if (pos_ >= text_.size()) return false;
    line = lf_seen_ + 1;
    fields.clear();
    fields.reserve(expected_fields_);
    while (true) {
      std::string field;
      bool ended_line = false;
      if (text_[pos_] == '"') {
        advance(1);
        bool closed = false;
        while (pos_ < text_.size()) {
          std::size_t quote = text_.find('"', pos_);
          if (quote == std::string_view::npos) break;
          field.append(text_.substr(pos_, quote - pos_));
          advance(quote - pos_ + 1);
          if (pos_ < text_.size() && text_[pos_] == '"') {
            field += '"';
            advance(1);
            continue;
          }
          closed = true;
          break;
        }
        if (!closed) {
          advance(text_.size() - pos_);
          error = std::string(texts::kCsvUnclosedQuote);
          return true;
        }
      }
      // Unquoted text, or what follows a closing quote, up to the field's end.
      std::size_t end = pos_;
      while (end < text_.size() && text_[end] != delimiter_ && text_[end] != '\n' &&
             text_[end] != '\r')
        ++end;
      field.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      fields.push_back(std::move(field));
      if (fields.size() > kCsvMaxColumns || pos_ >= text_.size()) break;
      if (text_[pos_] == delimiter_) {
        advance(1);
        if (pos_ >= text_.size()) {
          fields.emplace_back();
          break;
        }
        if (text_[pos_] == '\n' || text_[pos_] == '\r') ended_line = true;
        if (ended_line) {
          fields.emplace_back();
        } else {
          continue;
        }
      }
      // A line end: LF, CR or CRLF.
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        advance(2);
      } else {
        advance(1);
      }
      break;
    }
    expected_fields_ = std::max(expected_fields_, fields.size());
    return true;
  }

 private:
  void advance(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      if (text_[pos_ + k] == '\n') ++lf_seen_;
    }
    pos_ += n;
  }

  std::string_view text_;
  char delimiter_;
  std::uint64_t lf_seen_ = 0;
  std::size_t pos_ = 0;
  std::size_t expected_fields_ = 0;  // the widest record so far, to size the next
};

// The delimiter a spreadsheet names on a first line "sep=X", with the length
// of that line and its line end; none when the text does not start so.
std::optional<std::pair<char, std::size_t>> sep_line(std::string_view text) {
  if (text.size() < 5) return std::nullopt;
  std::string_view word = text.substr(0, 4);
  for (std::size_t k = 0; k < 3; ++k) {
    if ((word[k] | 0x20) != "sep"[k]) return std::nullopt;
  }
  char delimiter = text[4];
  if (word[3] != '=' || delimiter == '\n' || delimiter == '\r' || delimiter == '"' ||
      static_cast<unsigned char>(delimiter) >= 0x80)
    return std::nullopt;
  std::size_t end = 5;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') ++end;
  if (end == 5 && end < text.size()) return std::nullopt;  // more on that line
  return std::pair{delimiter, end};
}

void trim_all(std::vector<std::string>& cells) {
  for (auto& c : cells) {
    std::string_view t = util::trim_unicode_space(c);
    if (t.size() != c.size()) c = std::string(t);
  }
}

bool all_empty(const std::vector<std::string>& cells) {
  for (const auto& c : cells) {
    if (!c.empty()) return false;
  }
  return true;
}

}  // namespace

char choose_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::size_t semicolons = 0, tabs = 0, commas = 0;
  for (char c : first) {
    if (c == ';') ++semicolons;
    if (c == '\t') ++tabs;
    if (c == ',') ++commas;
  }
  // On a tie the later one wins: ";" then tab then ",".
  char best = ';';
  std::size_t best_count = semicolons;
  if (tabs >= best_count) best = '\t', best_count = tabs;
  if (commas >= best_count) best = ',';
  return best;
}

Result<CsvTable> read_csv_table(std::string_view text) {
  return read_csv_table_with_limits(text, kCsvMaxBytes, kCsvMaxRows);
}

Result<CsvTable> read_csv_table_with_limits(std::string_view text, std::size_t max_bytes,
                                            std::size_t max_rows) {
  if (text.size() > max_bytes) return fail(std::string(texts::kCsvTooBig));
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  char delimiter = 0;
  std::uint64_t lines_before = 0;
  if (auto sep = sep_line(text)) {
    delimiter = sep->first;
    text.remove_prefix(sep->second);
    lines_before = 1;
  } else {
    delimiter = choose_delimiter(text);
  }
  CsvReader reader(text, delimiter, lines_before);

  CsvTable table;
  std::vector<std::string> fields;
  std::uint64_t line = 0;
  std::string error;
  if (reader.next(fields, line, error)) {
    if (!error.empty()) return fail(util::format_text(texts::kCsvHeaderUnreadable, {error}));
    if (fields.size() > kCsvMaxColumns)
      return fail(util::format_text(texts::kCsvTooManyColumns, {std::to_string(kCsvMaxColumns)}));
    trim_all(fields);
    table.headers = std::move(fields);
    fields = {};
  }
  if (all_empty(table.headers)) return fail(std::string(texts::kCsvNoHeader));

  std::uint64_t records_read = 0;
  while (reader.next(fields, line, error)) {
    if (!error.empty()) {
      return fail(util::format_text(texts::kCsvLineUnreadable,
                                    {std::to_string(records_read + 2 + lines_before), error}));
    }
    ++records_read;
    if (fields.size() > kCsvMaxColumns) {
      return fail(util::format_text(texts::kCsvLineTooManyColumns,
                                    {std::to_string(line), std::to_string(kCsvMaxColumns)}));
    }
    trim_all(fields);
    if (all_empty(fields)) continue;
    if (table.rows.size() >= max_rows)
      return fail(util::format_text(texts::kCsvTooManyRows, {std::to_string(max_rows)}));
    table.rows.push_back(CsvRow{line, std::move(fields)});
    fields = {};
  }
  return table;
}

}  // namespace tamsolix::invoices
