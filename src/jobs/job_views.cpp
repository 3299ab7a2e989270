/*
 * Joins three sources into one entry per job: the stored row, the built-in definition and the set
 * of running jobs. The rows are loaded in one short hold of the database lock, which is then taken
 * again for each job's newest run, so the entries are not one single snapshot.
 */
#include "jobs/job_views.h"

#include <algorithm>

#include "jobs/due.h"

namespace tamsolix::jobs {

Result<std::vector<JobView>> job_views(SchedulerState& state) {
  // Read once, so that all next run times are worked out from the same instant.
  util::Instant now = std::chrono::system_clock::now();
  std::vector<JobRow> rows;
  {
    auto db = state.data()->lock_db();
    TRY(loaded, load_job_rows(*db));
    rows = std::move(loaded);
  }
  std::vector<JobView> views;
  for (const auto& row : rows) {
    auto definition = state.find_job(row.id);
    // A row whose id has no built-in definition is left out of the list.
    if (!definition) continue;
    JobView v;
    v.id = row.id;
    v.name = definition->name;
    v.description = definition->description;
    v.connectors = definition->manifest.connectors;
    v.uses_ai = definition->manifest.uses_ai;
    v.enabled = row.enabled;
    v.trust = row.trust;
    v.last_run_at = row.last_run_at;
    if (auto next = next_run_time(now, row)) v.next_run_at = util::format_local_timestamp(*next);
    {
      // This scope ends the hold before running() is called further down, which keeps the two
      // locks from overlapping.
      auto db = state.data()->lock_db();
      TRY(newest, query_runs(*db, row.id, 1));
      if (!newest.empty()) v.last_run = std::move(newest.front());
    }
    v.schedule = Json::parse(row.schedule_json, nullptr, false);
    // A discarded value cannot be written out as valid JSON, so null stands in for it.
    if (v.schedule.is_discarded()) v.schedule = nullptr;
    v.running = state.running()->contains(row.id);
    views.push_back(std::move(v));
  }
  std::stable_sort(views.begin(), views.end(),
                   [](const JobView& a, const JobView& b) { return a.name < b.name; });
  return views;
}

Json write_job_view(const JobView& v) {
  Json out = Json::object();
  out["id"] = v.id;
  out["name"] = v.name;
  out["description"] = v.description;
  out["connectors"] = v.connectors;
  out["usesAi"] = v.uses_ai;
  out["enabled"] = v.enabled;
  out["schedule"] = v.schedule;
  out["trust"] = v.trust;
  out["lastRunAt"] = or_null(v.last_run_at);
  out["nextRunAt"] = or_null(v.next_run_at);
  out["running"] = v.running;
  out["lastRun"] = v.last_run ? write_run_record(*v.last_run) : Json(nullptr);
  return out;
}

}  // namespace tamsolix::jobs
