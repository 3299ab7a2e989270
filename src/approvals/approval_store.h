#pragma once

// Reading approval items, editing a pending item's text, and the one sentence
// that says why an item can no longer be changed.
//
// Functions taking a store::Database run on a connection whose lock the
// caller holds and give the database error itself; functions taking a
// DataState take the lock for their own statements and release it before
// they return.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_item.h"
#include "store/data_state.h"

namespace tamsolix::approvals {

// The most items a list gives.
inline constexpr std::int64_t kListLimit = 500;

// REQUIRES: the caller holds the database lock. None when no row has `id`.
Result<std::optional<ApprovalItem>> query_approval(store::Database& db, std::int64_t id);

// REQUIRES: the caller holds the database lock. Newest (highest id) first; an
// absent filter matches everything, a given one is compared exactly.
Result<std::vector<ApprovalItem>> query_approvals(store::Database& db,
                                                  const std::optional<std::string>& status,
                                                  const std::optional<std::string>& job,
                                                  std::int64_t limit);

// The item, "item #<id> does not exist", or the database error's text.
Result<ApprovalItem> get_approval(store::DataState& data, std::int64_t id);

// query_approvals with at most kListLimit items.
Result<std::vector<ApprovalItem>> list_approvals(store::DataState& data,
                                                 const std::optional<std::string>& status,
                                                 const std::optional<std::string>& job);

// Replaces the body of a pending item (stored exactly as given) and clears its
// error, unless the error warns that its mail may already have arrived. A body that is only white
// space is refused before the store is touched; an item that is no longer pending gives
// refusal_text.
Result<ApprovalItem> edit_approval(store::DataState& data, std::int64_t id, std::string_view body);

// Why item `id` cannot be edited, approved or skipped: a dry run, its status,
// or the failure of reading it.
std::string refusal_text(store::DataState& data, std::int64_t id);

}  // namespace tamsolix::approvals
