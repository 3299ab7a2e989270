#include "invoices/csv_import.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "invoices/texts.h"
#include "mail/email_address.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::size_t kPreviewSample = 5;
constexpr std::size_t kPreviewProblems = 20;

// How many of the file's numbers are stored already: one query for the
// added/updated counts instead of one per row.
constexpr std::string_view kStoredCountSql =
    "SELECT count(*) FROM invoices WHERE source = 'csv' "
    "AND number IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kOpenNumbersSql =
    "SELECT number, email, currency FROM invoices WHERE source = 'csv' AND paid = 0";
constexpr std::string_view kUpsertSql =
    "INSERT INTO invoices(source, number, customer_name, email, amount_minor, currency, due_date, "
    "paid) VALUES ('csv', ?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(source, number) DO UPDATE SET customer_name = excluded.customer_name, "
    "email = excluded.email, amount_minor = excluded.amount_minor, currency = excluded.currency, "
    "due_date = excluded.due_date, paid = excluded.paid, "
    "updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now'))";
constexpr std::string_view kAddressSql =
    "UPDATE invoices SET email = ?2, updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
    "WHERE source = 'csv' AND number = ?1";
constexpr std::string_view kCloseSql =
    "UPDATE invoices SET paid = 1, updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
    "WHERE source = 'csv' AND paid = 0 AND number IN (SELECT value FROM json_each(?1))";

std::string json_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& t : texts) list.push_back(t);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::int64_t> count_stored(store::Database& db, const std::vector<Invoice>& invoices) {
  std::vector<std::string> list;
  for (const auto& inv : invoices) list.push_back(inv.number);
  TRY(st, db.prepare(kStoredCountSql));
  st.bind(1, json_list(list));
  TRY(row, st.step());
  return row ? st.int64(0) : 0;
}

// A stored open invoice: what a problem row of its number is judged against.
struct StoredOpen {
  std::optional<std::string> email;
  std::string currency;  // as the import wrote it: upper case
};
// The stored open invoices, by number.
using OpenInvoices = std::unordered_map<std::string, StoredOpen>;
Result<OpenInvoices> open_invoices(store::Database& db) {
  OpenInvoices out;
  TRY(st, db.prepare(kOpenNumbersSql));
  while (true) {
    TRY(row, st.step());
    if (!row) break;
    out.emplace(st.text(0), StoredOpen{st.optional_text(1), st.text(2)});
  }
  return out;
}

Json problems_json(const std::vector<CsvProblem>& problems, std::size_t cap) {
  Json list = Json::array();
  for (std::size_t k = 0; k < problems.size() && k < cap; ++k)
    list.push_back(problem_json(problems[k]));
  return list;
}

bool looks_like_currency_code(std::string_view cell) {
  if (cell.size() != 3) return false;
  for (char c : cell) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The first column that no field uses and whose every filled cell is a
// currency code written as one (EUR, GBP): the owner should know when such a
// column is ignored in favour of the default currency.
Column currency_code_column(const CsvTable& table, const Mapping& m) {
  const Column used[] = {m.number, m.customer, m.email, m.amount, m.due, m.paid};
  for (std::size_t col = 0; col < table.headers.size(); ++col) {
    if (std::find(std::begin(used), std::end(used), Column(col)) != std::end(used)) continue;
    bool any = false, all_codes = true;
    for (const auto& row : table.rows) {
      if (col >= row.cells.size() || row.cells[col].empty()) continue;
      any = true;
      all_codes = all_codes && looks_like_currency_code(row.cells[col]);
      if (!all_codes) break;
    }
    if (any && all_codes) return col;
  }
  return std::nullopt;
}

const std::string* cell_of(const std::vector<std::string>& cells, Column column) {
  return column && *column < cells.size() && !cells[*column].empty() ? &cells[*column] : nullptr;
}

// What a row that gave a reason still says of its stored invoice.
ParsedImport::ProblemOf problem_of(std::size_t problem, const std::string& number,
                                   const std::vector<std::string>& cells, const Mapping& mapping) {
  ParsedImport::ProblemOf p;
  p.problem = problem;
  p.number = number;
  if (const std::string* email = cell_of(cells, mapping.email)) p.email = *email;
  if (const std::string* paid = cell_of(cells, mapping.paid)) {
    auto is_paid = parse_paid_cell(*paid);
    p.paid = is_paid && *is_paid;
  }
  if (const std::string* amount = cell_of(cells, mapping.amount)) p.amount_cell = *amount;
  if (cell_of(cells, mapping.currency)) p.currency = row_currency(cells, mapping);
  return p;
}

// Whether a row that gave a reason still shows its stored invoice settled:
// its paid cell reads paid, or its amount is nothing or a credit. Nothing is
// nothing in any currency: "£0.00" in a file of euros, or "0,00" beside a
// currency cell that cannot be read, settles it too. "Cr" after the number
// settles only in the stored invoice's currency, written in the row: under
// the default currency "1.5 Cr" may be fifteen million rupees.
bool settles(const ParsedImport::ProblemOf& row, const StoredOpen& stored) {
  return row.paid || (!row.amount_cell.empty() &&
                      amount_cell_owes_nothing(row.amount_cell, row.currency, stored.currency));
}

// The statements of one import, inside its transaction. What to close is
// decided from one scan of the open invoices taken before any write.
Result<ImportCounts> write_rows(store::Database& db, const ParsedImport& parsed, bool full_list) {
  ImportCounts counts;
  TRY(open_now, open_invoices(db));
  std::vector<std::string> to_close;  // each at most once: problem rows' numbers are unique
  std::vector<std::pair<std::string, std::optional<std::string>>> new_addresses;
  for (const auto& p : parsed.problem_rows) {
    auto stored = open_now.find(p.number);
    if (stored == open_now.end()) continue;
    if (settles(p, stored->second)) {
      to_close.push_back(p.number);
      continue;
    }
    // The file's address, as an accepted row would give it: a cell that is
    // no address leaves none, never the one the invoice had before.
    std::optional<std::string> now =
        p.email && mail::is_email_address(*p.email) ? p.email : std::nullopt;
    if (now != stored->second.email) new_addresses.emplace_back(p.number, now);
    counts.left_open.push_back({p.problem, p.number, now.has_value()});
  }
  // Problem rows' numbers are listed: a full list never closes them.
  if (full_list) {
    std::unordered_set<std::string> listed(parsed.listed.begin(), parsed.listed.end());
    for (const auto& [number, stored] : open_now) {
      if (!listed.contains(number)) to_close.push_back(number);
    }
  }

  TRY(stored, count_stored(db, parsed.accepted));
  counts.updated = stored;
  counts.added = static_cast<std::int64_t>(parsed.accepted.size()) - stored;
  TRY(upsert, db.prepare(kUpsertSql));
  for (const auto& inv : parsed.accepted) {
    upsert.reset();
    upsert.bind_all(inv.number, inv.customer_name, inv.email, inv.amount_minor, inv.currency,
                    inv.due ? std::optional(format_date(*inv.due)) : std::nullopt,
                    static_cast<std::int64_t>(inv.open ? 0 : 1));
    TRY_VOID(upsert.run());
  }
  for (const auto& [number, email] : new_addresses) TRY_VOID(db.run(kAddressSql, number, email));
  if (!to_close.empty()) {
    TRY_VOID(db.run(kCloseSql, json_list(to_close)));
    counts.closed = db.changes();
  }
  return counts;
}

}  // namespace

Result<Json> invoices_csv_preview(std::string_view text, const std::optional<Mapping>& edited) {
  TRY(table, read_csv_table(text));
  MappingGuess guess = guess_mapping(table);
  const Mapping& mapping = edited ? *edited : guess.mapping;
  Json sample = Json::array();
  std::vector<CsvProblem> problems;
  for (const auto& row : table.rows) {
    auto inv = parse_csv_invoice_row(row.cells, mapping);
    if (inv) {
      if (sample.size() < kPreviewSample) sample.push_back(invoice_json(*inv));
    } else if (problems.size() < kPreviewProblems) {
      problems.push_back(CsvProblem{row.line, std::move(inv).error()});
    }
  }
  Json answer = Json::object();
  answer["headers"] = table.headers;
  answer["mapping"] = mapping_json(mapping);
  answer["dateOrderUnsure"] = guess.date_order_unsure;
  answer["rows"] = table.rows.size();
  answer["sample"] = std::move(sample);
  answer["problems"] = problems_json(problems, kPreviewProblems);
  answer["currencyColumn"] =
      or_null(mapping.currency ? Column() : currency_code_column(table, mapping));
  return answer;
}

ParsedImport parse_import_rows(const CsvTable& table, const Mapping& mapping) {
  ParsedImport parsed;
  // Every number seen, and whether its first row was read.
  std::unordered_map<std::string, bool> first_read;
  for (const auto& row : table.rows) {
    auto inv = parse_csv_invoice_row(row.cells, mapping);
    const std::string* number = inv ? &inv->number : cell_of(row.cells, mapping.number);
    if (number) {
      if (auto [first, is_first] = first_read.try_emplace(*number, inv.ok()); !is_first) {
        // A later row never overrides the first, whether it reads or not:
        // "0" after "50,00" must not close the invoice the first row keeps open.
        std::string twice = util::format_text(
            first->second ? texts::kImportTwice : texts::kImportTwiceFirstUnread, {*number});
        parsed.problems.push_back(
            CsvProblem{row.line, inv ? std::move(twice) : inv.error() + "; " + twice});
        continue;
      }
      parsed.listed.push_back(*number);
    }
    if (!inv) {
      parsed.problems.push_back(CsvProblem{row.line, std::move(inv).error()});
      // Still listed: a typo in another cell must not close a stored,
      // unpaid invoice under a full list; and a paid one must not be chased
      // because another cell of its row is wrong.
      if (number)
        parsed.problem_rows.push_back(
            problem_of(parsed.problems.size() - 1, *number, row.cells, mapping));
      continue;
    }
    parsed.accepted.push_back(std::move(*inv));
  }
  return parsed;
}

Result<ImportCounts> write_import(store::DataState& data, const ParsedImport& parsed,
                                  bool full_list) {
  auto db = data.lock_db();
  TRY_VOID(db->exec("BEGIN"));
  auto counts = write_rows(*db, parsed, full_list);
  if (!counts) {
    db->exec("ROLLBACK").ok();
    return counts;
  }
  if (auto committed = db->exec("COMMIT"); !committed) {
    db->exec("ROLLBACK").ok();
    return fail(std::move(committed).error());
  }
  return counts;
}

Result<Json> invoices_csv_import(store::DataState& data, std::string_view text,
                                 const Mapping& mapping) {
  const std::pair<const Column*, std::string_view> required[] = {
      {&mapping.number, "invoice number"},
      {&mapping.amount, "amount"},
      {&mapping.due, "due date"},
      {&mapping.email, "email address"}};
  for (const auto& [column, what] : required) {
    if (!*column) return fail(util::format_text(texts::kImportPickColumn, {what}));
  }
  TRY(table, read_csv_table(text));
  ParsedImport parsed = parse_import_rows(table, mapping);
  if (parsed.accepted.empty()) {
    if (parsed.problems.empty()) return fail(std::string(texts::kImportNoInvoices));
    const auto& first = parsed.problems.front();
    return fail(
        util::format_text(texts::kImportNothingRead, {std::to_string(first.line), first.reason}));
  }
  TRY(counts, write_import(data, parsed, mapping.full_list));
  for (const auto& u : counts.left_open) {
    auto& reason = parsed.problems[u.problem].reason;
    reason = util::format_text(
        u.has_address ? texts::kImportStaysOpen : texts::kImportStaysOpenNoAddress,
        {reason, u.number});
  }
  Json answer = Json::object();
  answer["added"] = counts.added;
  answer["updated"] = counts.updated;
  answer["closed"] = counts.closed;
  answer["problems"] = problems_json(parsed.problems, parsed.problems.size());
  return answer;
}

Result<Json> invoices_csv_clear(store::DataState& data) {
  auto db = data.lock_db();
  TRY_VOID(db->run("DELETE FROM invoices WHERE source = 'csv'"));
  return Json(db->changes());
}

}  // namespace tamsolix::invoices
