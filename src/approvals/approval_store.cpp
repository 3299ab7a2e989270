/*
 * Reads approval items, edits the text of pending ones and explains why an item is refused. The
 * query functions work on a connection the caller has locked, and the functions taking a DataState
 * lock it and build on them. An edit lets its UPDATE decide whether the item is still pending, and
 * only when no row changed does it ask refusal_text for the reason.
 */
#include "approvals/approval_store.h"

#include "approvals/texts.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

// Every query gets its columns here, because read_approval_row reads them by position.
std::string select_items(std::string_view rest) {
  return "SELECT " + std::string(kApprovalColumns) + " FROM approvals " + std::string(rest);
}

}  // namespace

Result<std::optional<ApprovalItem>> query_approval(store::Database& db, std::int64_t id) {
  TRY(st, db.prepare(select_items("WHERE id = ?1")));
  st.bind(1, id);
  TRY(row, st.step());
  if (!row) return std::optional<ApprovalItem>();
  TRY(item, read_approval_row(st));
  return std::optional(std::move(item));
}

Result<std::vector<ApprovalItem>> query_approvals(store::Database& db,
                                                  const std::optional<std::string>& status,
                                                  const std::optional<std::string>& job,
                                                  std::int64_t limit) {
  // An absent filter is bound as NULL and makes its bracket true for every row. An empty string is
  // not NULL, so it is compared and matches only rows holding an empty string.
  TRY(st,
      db.prepare(select_items("WHERE (?1 IS NULL OR status = ?1) AND (?2 IS NULL OR job_id = ?2) "
                              "ORDER BY id DESC LIMIT ?3")));
  st.bind_all(status, job, limit);
  std::vector<ApprovalItem> items;
  while (true) {
    TRY(row, st.step());
    if (!row) break;
    // One unreadable row fails the whole list; the items collected so far are dropped.
    TRY(item, read_approval_row(st));
    items.push_back(std::move(item));
  }
  return items;
}

Result<ApprovalItem> get_approval(store::DataState& data, std::int64_t id) {
  auto db = data.lock_db();
  TRY(found, query_approval(*db, id));
  if (!found) return fail(util::format_text(texts::kNoSuchItem, {std::to_string(id)}));
  return std::move(*found);
}

Result<std::vector<ApprovalItem>> list_approvals(store::DataState& data,
                                                 const std::optional<std::string>& status,
                                                 const std::optional<std::string>& job) {
  auto db = data.lock_db();
  return query_approvals(*db, status, job, kListLimit);
}

Result<ApprovalItem> edit_approval(store::DataState& data, std::int64_t id, std::string_view body) {
  // Trimming serves only this check. The body is stored with its outer white space.
  if (util::trim_unicode_space(body).empty()) return fail(std::string(texts::kEmptyText));
  int changed = 0;
  {
    auto db = data.lock_db();
    // A warning that the mail may already have reached the recipient is about
    // what happened, not about the text: it stays, or the next approval would
    // be made without it.
    TRY_VOID(
        db->run("UPDATE approvals SET body = ?2, "
                "error = CASE WHEN handover_at IS NULL THEN NULL ELSE error END "
                "WHERE id = ?1 AND status = 'pending'",
                id, body));
    // Read under the same lock as the UPDATE, since another statement on the connection could
    // replace the count. SQLite also counts a row whose text stays the same, so saving an
    // unchanged body succeeds.
    changed = db->changes();
  }
  // Both calls take the lock themselves, which is why the block above has already released it.
  if (changed == 1) return get_approval(data, id);
  return fail(refusal_text(data, id));
}

std::string refusal_text(store::DataState& data, std::int64_t id) {
  auto item = get_approval(data, id);
  if (!item) return std::move(item).error();
  // Tested before the status, so an expired dry run is explained as a dry run.
  if (item->dry_run) return std::string(texts::kDryRun);
  const std::string& status = item->status;
  if (status == "sent") return std::string(texts::kAlreadySent);
  if (status == "sending") return std::string(texts::kBeingSent);
  // Looks only at this item's own key. Whether another item has taken the step is for the caller
  // to have found out.
  if (status == "pending" && item->stage_key) return std::string(texts::kStepTaken);
  if (status == "expired") return std::string(texts::kExpired);
  if (status == "rejected") return std::string(texts::kAlreadySkipped);
  // Takes what is left, such as a pending item without a stage key: "This item is pending."
  return util::format_text(texts::kOtherStatus, {status});
}

}  // namespace tamsolix::approvals
