#pragma once

// What the jobs, runs and items tables hold about the built-in jobs: the job
// rows, the runs of a job with their counts, and the digest of one run.
// Functions taking a Database run on a connection whose lock the caller holds
// and give the database error itself; those taking a DataState take the lock
// and give the error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::jobs {

// One row of `jobs`.
struct JobRow {
  std::string id;
  bool enabled = false;
  std::string schedule_json;
  std::string trust;
  std::optional<std::string> model_fast;
  std::optional<std::string> model_strong;
  std::optional<std::string> last_run_at;
  std::optional<std::string> enabled_at;
  std::string state_json;
};

// One run as the window and the assistant connector see it.
struct RunRecord {
  std::int64_t id = 0;
  std::string job_id;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;  // "running", "ok", "paused", "failed"
  std::optional<std::string> summary;
  std::optional<std::string> error;
  bool dry_run = false;
  std::int64_t items = 0;      // what the run looked at: its items but the digest
  std::int64_t proposals = 0;  // approvals rows of the run, every status
};

// One row of `items` as read back.
struct RunItem {
  std::string kind;  // "mail", "invoice", "ai-answer", "digest"
  std::optional<std::string> ref;
  std::string data_json;
};

// The most runs one listing answers, and how many job_runs lists unless asked.
inline constexpr std::uint32_t kMaxRunsListed = 200;
inline constexpr std::uint32_t kDefaultRunsListed = 20;

// Every job row, by id.
Result<std::vector<JobRow>> load_job_rows(store::Database& db);
// The row with exactly this id, or none.
Result<std::optional<JobRow>> find_job_row(store::Database& db, std::string_view job_id);
// The job's runs, newest first, at most `limit`.
Result<std::vector<RunRecord>> query_runs(store::Database& db, std::string_view job_id,
                                          std::uint32_t limit);

// Takes the lock; `limit` is lowered to kMaxRunsListed.
Result<std::vector<RunRecord>> list_runs(store::DataState& data, std::string_view job_id,
                                         std::uint32_t limit);
// The `text` of the run's first `digest` item, or none when there is no
// such item or its JSON has no text.
Result<std::optional<std::string>> run_digest_text(store::DataState& data, std::int64_t run_id);

// {"id", "jobId", "startedAt", "finishedAt", "status", "summary", "error",
//  "dryRun", "items", "proposals"}, null for absent values.
Json write_run_record(const RunRecord& record);

}  // namespace tamsolix::jobs
