#include "invoices/csv_import.h"

#include <unordered_set>

#include "invoices/texts.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::size_t kPreviewSample = 5;
constexpr std::size_t kPreviewProblems = 20;

constexpr std::string_view kExistsSql =
    "SELECT EXISTS(SELECT 1 FROM invoices WHERE source = 'csv' AND number = ?1)";
constexpr std::string_view kUpsertSql =
    "INSERT INTO invoices(source, number, customer_name, email, amount_minor, currency, due_date, "
    "paid) VALUES ('csv', ?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(source, number) DO UPDATE SET customer_name = excluded.customer_name, "
    "email = excluded.email, amount_minor = excluded.amount_minor, currency = excluded.currency, "
    "due_date = excluded.due_date, paid = excluded.paid, "
    "updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now'))";
constexpr std::string_view kCloseSql =
    "UPDATE invoices SET paid = 1, updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
    "WHERE source = 'csv' AND paid = 0 AND number NOT IN (SELECT value FROM json_each(?1))";

Json problems_json(const std::vector<CsvProblem>& problems, std::size_t cap) {
  Json list = Json::array();
  for (std::size_t k = 0; k < problems.size() && k < cap; ++k)
    list.push_back(problem_json(problems[k]));
  return list;
}

// The statements of one import, inside its transaction.
Result<ImportCounts> write_rows(store::Database& db, const ParsedImport& parsed, bool full_list) {
  ImportCounts counts;
  TRY(exists, db.prepare(kExistsSql));
  TRY(upsert, db.prepare(kUpsertSql));
  for (const auto& inv : parsed.accepted) {
    exists.reset();
    exists.bind(1, inv.number);
    TRY(row, exists.step());
    bool stored_before = row && exists.int64(0) != 0;
    upsert.reset();
    upsert.bind_all(inv.number, inv.customer_name, inv.email, inv.amount_minor, inv.currency,
                    inv.due ? std::optional(format_date(*inv.due)) : std::nullopt,
                    static_cast<std::int64_t>(inv.open ? 0 : 1));
    TRY_VOID(upsert.run());
    ++(stored_before ? counts.updated : counts.added);
  }
  if (full_list) {
    Json numbers = Json::array();
    for (const auto& n : parsed.listed) numbers.push_back(n);
    TRY_VOID(db.run(kCloseSql,
                    numbers.dump(-1, ' ', false, Json::error_handler_t::replace)));
    counts.closed = db.changes();
  }
  return counts;
}

}  // namespace

Result<Json> invoices_csv_preview(std::string_view text) {
  TRY(table, read_csv_table(text));
  MappingGuess guess = guess_mapping(table);
  Json sample = Json::array();
  std::vector<CsvProblem> problems;
  for (const auto& row : table.rows) {
    auto inv = parse_csv_invoice_row(row.cells, guess.mapping);
    if (inv) {
      if (sample.size() < kPreviewSample) sample.push_back(invoice_json(*inv));
    } else if (problems.size() < kPreviewProblems) {
      problems.push_back(CsvProblem{row.line, std::move(inv).error()});
    }
  }
  Json answer = Json::object();
  answer["headers"] = table.headers;
  answer["mapping"] = mapping_json(guess.mapping);
  answer["dateOrderUnsure"] = guess.date_order_unsure;
  answer["rows"] = table.rows.size();
  answer["sample"] = std::move(sample);
  answer["problems"] = problems_json(problems, kPreviewProblems);
  return answer;
}

ParsedImport parse_import_rows(const CsvTable& table, const Mapping& mapping) {
  ParsedImport parsed;
  std::unordered_set<std::string> seen;
  for (const auto& row : table.rows) {
    auto inv = parse_csv_invoice_row(row.cells, mapping);
    if (!inv) {
      parsed.problems.push_back(CsvProblem{row.line, std::move(inv).error()});
      // Still listed: a typo in another cell must not close a stored,
      // unpaid invoice under a full list.
      if (mapping.number && *mapping.number < row.cells.size() &&
          !row.cells[*mapping.number].empty())
        parsed.listed.push_back(row.cells[*mapping.number]);
      continue;
    }
    if (!seen.insert(inv->number).second) {
      parsed.problems.push_back(
          CsvProblem{row.line, util::format_text(texts::kImportTwice, {inv->number})});
      continue;
    }
    parsed.listed.push_back(inv->number);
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
    return fail(util::format_text(texts::kImportNothingRead,
                                  {std::to_string(first.line), first.reason}));
  }
  TRY(counts, write_import(data, parsed, mapping.full_list));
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
