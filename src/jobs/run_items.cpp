#include "jobs/run_items.h"

#include "jobs/json_text.h"
#include "jobs/texts.h"
#include "store/log.h"

namespace tamsolix::jobs {

void log_run_line(const RunContext& ctx, std::string_view level, std::string_view message) {
  auto db = ctx.data->lock_db();
  // Looked at in the hold in which a run past its limit is stopped and closed:
  // a body still going after that writes nothing more under the job's name.
  if (ctx.stop.stop_requested()) return;
  store::write_log(*db, level, ctx.job_id, message).ok();
}

Result<void, RunError> record_item(store::DataState& data, std::int64_t run_id,
                                   std::string_view kind, const std::optional<std::string>& ref,
                                   const Json& payload) {
  auto db = data.lock_db();
  // Only into a run still under way: a run closed at its time limit takes no
  // more items from a body that goes on (its row is closed in the same hold
  // of the lock in which the work is told to stop).
  auto done = db->run(
      "INSERT INTO items(run_id, kind, ref, data_json)\n"
      "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS(SELECT 1 FROM runs WHERE id = ?1 AND status = 'running')",
      run_id, kind, ref, dump_lenient(payload));
  if (!done) return fail(RunError::failed(std::move(done).error()));
  if (db->changes() == 0) return fail(RunError::failed(std::string(kRunStopped)));
  return {};
}

Result<void, RunError> record_items(store::DataState& data, std::int64_t run_id,
                                    const std::vector<NewItem>& items) {
  if (items.empty()) return {};
  auto db = data.lock_db();
  // Like record_item, only into a run still under way. The run cannot be
  // closed while this hold lasts, so the first row's answer holds for all.
  auto begun = db->exec("BEGIN");
  if (!begun) return fail(RunError::failed(std::move(begun).error()));
  bool first = true;
  for (const auto& item : items) {
    auto done = db->run(
        "INSERT INTO items(run_id, kind, ref, data_json)\n"
        "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS(SELECT 1 FROM runs WHERE id = ?1 AND status = 'running')",
        run_id, item.kind, item.ref, dump_lenient(item.payload));
    if (done && first && db->changes() == 0) {
      (void)db->exec("ROLLBACK");
      return fail(RunError::failed(std::string(kRunStopped)));
    }
    first = false;
    if (!done) {
      (void)db->exec("COMMIT");
      return fail(RunError::failed(std::move(done).error()));
    }
  }
  auto committed = db->exec("COMMIT");
  if (!committed) {
    (void)db->exec("ROLLBACK");
    return fail(RunError::failed(std::move(committed).error()));
  }
  return {};
}

}  // namespace tamsolix::jobs
