/*
 * Reads job rows, runs and digests with plain SQL and turns runs into JSON. Listing runs goes from
 * list_runs, which takes the lock and caps the limit, to query_runs, which reads the runs and then
 * adds their proposal counts from a second query. A missing row or digest is a success holding no
 * value, so callers can tell it from a database error.
 */
#include "jobs/job_store.h"

#include <algorithm>
#include <map>

namespace tamsolix::jobs {

Result<std::vector<JobRow>> load_job_rows(store::Database& db) {
  TRY(st,
      db.prepare("SELECT id, enabled, schedule_json, trust, model_fast, model_strong, last_run_at, "
                 "enabled_at, state_json\n"
                 "FROM jobs ORDER BY id"));
  std::vector<JobRow> rows;
  while (true) {
    TRY(more, st.step());
    if (!more) break;
    // Columns are read by position, so the SELECT list, these indexes and the field order of
    // JobRow have to change together.
    rows.push_back(JobRow{st.text(0), st.int64(1) != 0, st.text(2), st.text(3), st.optional_text(4),
                          st.optional_text(5), st.optional_text(6), st.optional_text(7),
                          st.text(8)});
  }
  return rows;
}

// Filters the full list in memory, so both functions share one column mapping. store_item relies
// on the empty result: it then uses the trust "ask".
Result<std::optional<JobRow>> find_job_row(store::Database& db, std::string_view job_id) {
  TRY(rows, load_job_rows(db));
  for (auto& row : rows) {
    if (row.id == job_id) return std::optional(std::move(row));
  }
  return std::optional<JobRow>();
}

Result<std::vector<RunRecord>> query_runs(store::Database& db, std::string_view job_id,
                                          std::uint32_t limit) {
  TRY(st, db.prepare(
              "SELECT r.id, r.job_id, r.started_at, r.finished_at, r.status, r.summary, r.error, "
              "r.dry_run,\n"
              "       (SELECT COUNT(*) FROM items i WHERE i.run_id = r.id AND i.kind <> 'digest')\n"
              "FROM runs r WHERE r.job_id = ?1 ORDER BY r.id DESC LIMIT ?2"));
  st.bind_all(job_id, static_cast<std::int64_t>(limit));
  std::vector<RunRecord> runs;
  while (true) {
    TRY(more, st.step());
    if (!more) break;
    // Column 8 is the item count without digests. The last 0 is the proposal count, filled in
    // after the second query.
    runs.push_back(RunRecord{st.int64(0), st.text(1), st.text(2), st.optional_text(3), st.text(4),
                             st.optional_text(5), st.optional_text(6), st.int64(7) != 0,
                             st.int64(8), 0});
  }
  // Besides saving a query, this guards the back() and front() calls below, which need at least
  // one run.
  if (runs.empty()) return runs;

  // The proposals of all listed runs in one pass over the approvals, which
  // have no index on run_id: counted per run, that was one pass for each
  // listed run (2.7 s for the list at 100,000 items, on the main thread).
  // The listed runs are the job's newest, so their ids span one range; runs
  // of other jobs inside it are counted too and left out below.
  TRY(counts, db.prepare("SELECT run_id, COUNT(*) FROM approvals\n"
                         "WHERE run_id BETWEEN ?1 AND ?2 GROUP BY run_id"));
  // Runs are sorted newest first, so back() has the lowest id. Runs 9, 7 and 4 give the range 4 to
  // 9; a count for run 5 of another job is fetched but matches nothing in the final loop.
  counts.bind_all(runs.back().id, runs.front().id);
  std::map<std::int64_t, std::int64_t> proposals;
  while (true) {
    TRY(more, counts.step());
    if (!more) break;
    proposals[counts.int64(0)] = counts.int64(1);
  }
  for (auto& run : runs) {
    auto found = proposals.find(run.id);
    // A run without approvals has no group in the result and keeps its 0.
    if (found != proposals.end()) run.proposals = found->second;
  }
  return runs;
}

Result<std::vector<RunRecord>> list_runs(store::DataState& data, std::string_view job_id,
                                         std::uint32_t limit) {
  auto db = data.lock_db();
  // A limit of 500 becomes kMaxRunsListed, 200; a limit of 0 lists nothing.
  return query_runs(*db, job_id, std::min(limit, kMaxRunsListed));
}

Result<std::optional<std::string>> run_digest_text(store::DataState& data, std::int64_t run_id) {
  std::vector<RunItem> items;
  {
    // The lock covers only the reading of the rows; the JSON is parsed after this block has
    // released it.
    auto db = data.lock_db();
    TRY(st, db->prepare("SELECT kind, ref, data_json FROM items WHERE run_id = ?1 ORDER BY id"));
    st.bind(1, run_id);
    while (true) {
      TRY(more, st.step());
      if (!more) break;
      items.push_back(RunItem{st.text(0), st.optional_text(1), st.text(2)});
    }
  }
  for (const auto& item : items) {
    if (item.kind != "digest") continue;
    // Only the first digest item counts, readable or not.
    Json data = Json::parse(item.data_json, nullptr, false);
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so
    // it ends in the empty result like a digest without a text.
    if (data.is_object()) {
      auto it = data.find("text");
      if (it != data.end() && it->is_string()) return std::optional(it->get<std::string>());
    }
    return std::optional<std::string>();
  }
  return std::optional<std::string>();
}

Json write_run_record(const RunRecord& r) {
  Json out = Json::object();
  out["id"] = r.id;
  out["jobId"] = r.job_id;
  out["startedAt"] = r.started_at;
  out["finishedAt"] = or_null(r.finished_at);
  out["status"] = r.status;
  out["summary"] = or_null(r.summary);
  out["error"] = or_null(r.error);
  out["dryRun"] = r.dry_run;
  out["items"] = r.items;
  out["proposals"] = r.proposals;
  return out;
}

}  // namespace tamsolix::jobs
