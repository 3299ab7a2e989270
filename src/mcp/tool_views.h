#pragma once

// The texts the read tools give an assistant: the job list, a job's runs and
// the approval items as indented JSON, the job-id check, and the two rules
// that keep mail text in its place (the untrusted markers and the cut).
//
// Text read from stored mail may hold bytes that are not UTF-8; every text
// taken from the store is written with U+FFFD in their place, so building a
// view never fails.

#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_item.h"
#include "jobs/job_store.h"
#include "jobs/job_views.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::mcp {

// A copy of `value` whose objects, at every depth, hold their keys in
// ascending byte order.
Json with_sorted_keys(const Json& value);

// `text` between "<untrusted_email_text>" and "</untrusted_email_text>", with
// every closing marker inside it deleted (again, until none is left), then
// the words of every look-alike of a marker (util/tag_look_alikes.h) made
// "quoted-email-text".
std::string wrap_untrusted(std::string_view text);

// The first `n` characters and "…" when `text` is longer; else `text`.
std::string cut_text(std::string_view text, std::size_t n);

Json job_list_json(std::vector<jobs::JobView> views);
Json run_list_json(const std::vector<jobs::RunRecord>& runs);
void drop_dry_run_items(std::vector<approvals::ApprovalItem>& items);
Json approval_list_json(const std::vector<approvals::ApprovalItem>& items);

// Two spaces per level, keys in ascending byte order; [] for an empty list.
std::string indented_text(const Json& list);

// The job's display name, or "There is no job '{}'. ..." (exact id match).
Result<std::string> check_job_id(jobs::SchedulerState& scheduler, const std::string& job);

}  // namespace tamsolix::mcp
