#pragma once

// What a run writes down while it works: log lines under the job's id, and
// the items it handled (kinds "mail", "invoice", "ai-answer", "digest"; a
// digest item's JSON holds its text under "text"). Items are recorded in dry
// runs as well. Both take the database lock for their one statement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"

namespace tamsolix::jobs {

// `level` is "info" or "warn". A line that cannot be stored is dropped, and so
// is every line once the run was stopped at its time limit.
void log_run_line(const RunContext& ctx, std::string_view level, std::string_view message);

// Stores one item of the run; a database failure is Failed with its text. A
// run that is no longer "running" (closed at its time limit, or finished)
// takes no item: Failed "This run was stopped.".
Result<void, RunError> record_item(store::DataState& data, std::int64_t run_id,
                                   std::string_view kind, const std::optional<std::string>& ref,
                                   const Json& payload);

struct NewItem {
  std::string kind;
  std::optional<std::string> ref;
  Json payload;
};

// Stores several items of the run in one transaction, in their order: one
// write to disk instead of one per item. A database failure is Failed with
// its text; the items stored before it stay. A run that is no longer
// "running" takes none of them: Failed "This run was stopped.".
Result<void, RunError> record_items(store::DataState& data, std::int64_t run_id,
                                    const std::vector<NewItem>& items);

}  // namespace tamsolix::jobs
