/*
 * Turns a row selected with kApprovalColumns into an ApprovalItem, and an item into the JSON the
 * window receives. Columns are read by position through small typed readers, which answer a value
 * of the wrong type with an error naming the column instead of converting it. The column list in
 * the header, the names below and the indexes in read_approval_row must therefore keep the same
 * order.
 */
#include "approvals/approval_item.h"

#include <array>

#include "store/database.h"

namespace tamsolix::approvals {
namespace {

// Used for error messages only. The last entry names the column behind the expression "handover_at
// IS NOT NULL".
constexpr std::array<std::string_view, 17> kColumnNames = {
    "id",      "job_id",    "run_id",    "kind",          "to_addr",    "subject",
    "body",    "meta_json", "status",    "created_at",    "decided_at", "decided_via",
    "dry_run", "error",     "stage_key", "notified_json", "handover_at"};

// Column 2 with "an integer" gives "invalid column type at index 2 (run_id): expected an integer".
// The column must lie between 0 and 16, since the array access does not check it.
std::string wrong_type(int column, std::string_view wanted) {
  return "invalid column type at index " + std::to_string(column) + " (" +
         std::string(kColumnNames[static_cast<std::size_t>(column)]) + "): expected " +
         std::string(wanted);
}

Result<std::int64_t> integer(const store::Statement& row, int column) {
  if (!row.is_integer(column)) return fail(wrong_type(column, "an integer"));
  return row.int64(column);
}

// NULL is handled before the type check, so it becomes an empty optional, while text in the column
// is still a failure.
Result<std::optional<std::int64_t>> optional_integer(const store::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::int64_t>();
  TRY(value, integer(row, column));
  return std::optional(value);
}

Result<std::string> text(const store::Statement& row, int column) {
  if (!row.is_text(column)) return fail(wrong_type(column, "text"));
  return row.text(column);
}

Result<std::optional<std::string>> optional_text(const store::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::string>();
  TRY(value, text(row, column));
  return std::optional(std::move(value));
}

}  // namespace

// Every column is read before the item is filled. TRY returns at the first bad value, so a caller
// gets a complete item or an error.
Result<ApprovalItem> read_approval_row(const store::Statement& row) {
  ApprovalItem item;
  TRY(id, integer(row, 0));
  TRY(job_id, text(row, 1));
  TRY(run_id, optional_integer(row, 2));
  TRY(kind, text(row, 3));
  TRY(to_addr, optional_text(row, 4));
  TRY(subject, optional_text(row, 5));
  TRY(body, optional_text(row, 6));
  TRY(meta_json, text(row, 7));
  TRY(status, text(row, 8));
  TRY(created_at, text(row, 9));
  TRY(decided_at, optional_text(row, 10));
  TRY(decided_via, optional_text(row, 11));
  TRY(dry_run, integer(row, 12));
  TRY(error, optional_text(row, 13));
  TRY(stage_key, optional_text(row, 14));
  TRY(notified_json, text(row, 15));
  // IS NOT NULL gives 0 or 1 even when handover_at is NULL, so this column needs no optional
  // reader.
  TRY(handed_over, integer(row, 16));
  item.id = id;
  item.job_id = std::move(job_id);
  item.run_id = run_id;
  item.kind = std::move(kind);
  item.to_addr = std::move(to_addr);
  item.subject = std::move(subject);
  item.body = std::move(body);
  item.meta_json = std::move(meta_json);
  item.status = std::move(status);
  item.created_at = std::move(created_at);
  item.decided_at = std::move(decided_at);
  item.decided_via = std::move(decided_via);
  // Any number except 0 counts as true: a stored 7 reads as a dry run.
  item.dry_run = dry_run != 0;
  item.error = std::move(error);
  item.stage_key = std::move(stage_key);
  item.notified_json = std::move(notified_json);
  item.handed_over = handed_over != 0;
  return item;
}

// Keys come out in the order they are written here, and a test compares that order. handed_over is
// not passed on, so seventeen fields give sixteen keys.
Json approval_to_json(const ApprovalItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["jobId"] = item.job_id;
  j["runId"] = or_null(item.run_id);
  j["kind"] = item.kind;
  j["toAddr"] = or_null(item.to_addr);
  j["subject"] = or_null(item.subject);
  j["body"] = or_null(item.body);
  // Passed on as a string and not parsed: a stored {} arrives as the text "{}", not as an object.
  j["metaJson"] = item.meta_json;
  j["status"] = item.status;
  j["createdAt"] = item.created_at;
  j["decidedAt"] = or_null(item.decided_at);
  j["decidedVia"] = or_null(item.decided_via);
  j["dryRun"] = item.dry_run;
  j["error"] = or_null(item.error);
  j["stageKey"] = or_null(item.stage_key);
  j["notifiedJson"] = item.notified_json;
  return j;
}

}  // namespace tamsolix::approvals
