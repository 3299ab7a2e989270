#include "jobs/run_job.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "approvals/approvals_state.h"
#include "jobs/json_text.h"
#include "jobs/texts.h"
#include "store/log.h"
#include "util/runtime.h"

namespace tamsolix::jobs {
namespace {

std::atomic<std::int64_t> minute_ms{60'000};
std::atomic<bool> fail_next_start{false};

std::string now_sql() { return "(" + std::string(store::kNowSql) + ")"; }

// What the job's work task hands back. The context belongs to the work task
// until `done` is set under `mu`; after a time-out the run task never reads it.
struct Work {
  RunContext ctx;
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                  // GUARDED_BY(mu)
  RunOutcome answer = std::string();  // GUARDED_BY(mu)
  bool crashed = false;               // GUARDED_BY(mu)
  std::string crash_message;          // GUARDED_BY(mu)
};

// The body of the job's own task: calls the job, catches what it throws.
void execute_job(Work& work, const std::shared_ptr<Job>& job) {
  RunOutcome answer = std::string();
  bool crashed = false;
  std::string message;
  try {
    if (!job) throw std::logic_error("the job has no implementation");
    answer = job->run(work.ctx);
  } catch (const std::exception& e) {
    crashed = true;
    message = e.what();
  } catch (...) {
    crashed = true;
  }
  std::lock_guard lock(work.mu);
  work.answer = std::move(answer);
  work.crashed = crashed;
  work.crash_message = std::move(message);
  work.done = true;
  work.cv.notify_all();
}

// The text of the exception being handled, empty when it carries none.
std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

struct Closing {
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::optional<Json> state_to_save;
  bool timed_out = false;
};

RunContext make_context(const JobDefinition& d, const JobRow& row,
                        std::shared_ptr<store::DataState> data,
                        std::shared_ptr<approvals::ApprovalsState> approvals, std::int64_t run_id,
                        bool dry_run) {
  RunContext ctx;
  ctx.job_id = d.manifest.id;
  ctx.name = d.name;
  ctx.description = d.description;
  ctx.instructions = d.instructions;
  ctx.connectors = d.manifest.connectors;
  ctx.model_fast = row.model_fast;
  ctx.model_strong = row.model_strong;
  ctx.state = Json::parse(row.state_json, nullptr, false);
  if (ctx.state.is_discarded()) ctx.state = Json::object();
  ctx.data = std::move(data);
  ctx.approvals = std::move(approvals);
  ctx.run_id = run_id;
  ctx.dry_run = dry_run;
  return ctx;
}

// Runs the work on its own task and waits at most the job's time limit.
// `held` lives as long as the work task: a run that outlived its limit keeps
// its job marked as running until its body has really returned.
Closing work_under_limit(std::shared_ptr<Work> work, const JobDefinition& d, store::DataState& data,
                         std::shared_ptr<void> held) {
  work->ctx.stop = work->stop.get_token();
  if (fail_next_start.exchange(false)) throw std::system_error(EAGAIN, std::generic_category());
  util::spawn("job " + d.manifest.id, [work, job = d.job, held = std::move(held)]() mutable {
    execute_job(*work, job);
    held.reset();
  });

  auto limit = std::chrono::milliseconds(minute_ms.load() * d.manifest.timeout_minutes);
  std::unique_lock lock(work->mu);
  // The predicate is looked at once more when the limit passes: a work that
  // ended at the same moment still counts.
  if (!work->cv.wait_for(lock, limit, [&] { return work->done; })) {
    return {"failed", std::nullopt, took_too_long(d.manifest.timeout_minutes), std::nullopt, true};
  }
  if (work->crashed) {
    lock.unlock();
    auto db = data.lock_db();
    store::write_log(*db, "error", d.manifest.id, handler_panicked(work->crash_message)).ok();
    return {"failed", std::nullopt, std::string(kInternalError), std::nullopt};
  }
  if (work->answer) {
    return {"ok", std::move(*work->answer), std::nullopt,
            work->ctx.dry_run ? std::nullopt : std::optional(work->ctx.state)};
  }
  const RunError& e = work->answer.error();
  return {e.kind == RunError::Kind::kPaused ? "paused" : "failed", std::nullopt, e.text,
          std::nullopt};
}

}  // namespace

void set_minute_for_testing(std::chrono::milliseconds minute) { minute_ms = minute.count(); }

void fail_next_work_start_for_testing() { fail_next_start = true; }

Result<void> finish_run(store::Database& db, std::int64_t run_id, std::string_view status,
                        const std::optional<std::string>& summary,
                        const std::optional<std::string>& error) {
  return db.run("UPDATE runs SET finished_at = " + now_sql() +
                    ", status = ?2, summary = ?3, error = ?4 WHERE id = ?1",
                run_id, status, summary, error);
}

Result<RunStart> record_run_start(store::DataState& data, const JobDefinition& definition,
                                  bool dry_run) {
  if (auto error = data.startup_error()) return fail(std::move(*error));
  const std::string& job_id = definition.manifest.id;

  std::optional<JobRow> row;
  {
    auto db = data.lock_db();
    TRY(found, find_job_row(*db, job_id));
    row = std::move(found);
  }
  if (!row) return fail(unknown_job(job_id));

  auto db = data.lock_db();
  // A run begun now would work in the file that delete everything is about
  // to remove, and go on in the fresh one.
  if (db.wiping()) return fail(std::string(store::kDeletingEverything));
  TRY_VOID(db->run("INSERT INTO runs(job_id, dry_run) VALUES (?1, ?2)", job_id, dry_run));
  RunStart start{std::move(*row), db->last_insert_rowid()};
  // Stamped before the work, so that a run that fails or times out still
  // counts as the last run for the due test.
  if (!dry_run) {
    TRY_VOID(db->run("UPDATE jobs SET last_run_at = " + now_sql() + " WHERE id = ?1", job_id));
  }
  return start;
}

Result<RunRecord> run_job(std::shared_ptr<approvals::ApprovalsState> approvals,
                          JobDefinitionHandle definition, bool dry_run,
                          std::shared_ptr<void> held_while_working) {
  TRY(start, record_run_start(*approvals->data_handle(), *definition, dry_run));
  return run_started_job(std::move(approvals), std::move(definition), std::move(start), dry_run,
                         std::move(held_while_working));
}

Result<RunRecord> run_started_job(std::shared_ptr<approvals::ApprovalsState> approvals,
                                  JobDefinitionHandle definition, RunStart start, bool dry_run,
                                  std::shared_ptr<void> held_while_working) {
  std::shared_ptr<store::DataState> data = approvals->data_handle();
  const std::string& job_id = definition->manifest.id;
  const std::int64_t run_id = start.run_id;

  auto work = std::make_shared<Work>();
  Closing closing;
  try {
    work->ctx = make_context(*definition, start.row, data, std::move(approvals), run_id, dry_run);
    closing = work_under_limit(work, *definition, *data, std::move(held_while_working));
  } catch (...) {
    // The work could not even start (no thread to be had, no memory): the
    // row must not stay "running" for ever, it is closed failed like a crash.
    std::string message = describe_current_exception();
    {
      auto db = data->lock_db();
      store::write_log(*db, "error", job_id, handler_panicked(message)).ok();
    }
    closing = {"failed", std::nullopt, std::string(kInternalError), std::nullopt};
  }

  auto db = data->lock_db();
  // Past the limit the stop is given under the same hold that closes the row:
  // whatever the work writes through its context afterwards is refused, and
  // nothing it wrote before can land after the close.
  if (closing.timed_out) work->stop.request_stop();
  // The saved state and the closed row reach the disk in one write. A state
  // that cannot be saved is passed over; the row is closed all the same.
  bool together = closing.state_to_save && db->exec("BEGIN").ok();
  if (closing.state_to_save) {
    db->run("UPDATE jobs SET state_json = ?2 WHERE id = ?1", job_id,
            dump_lenient(*closing.state_to_save))
        .ok();
  }
  auto finished = finish_run(*db, run_id, closing.status, closing.summary, closing.error);
  if (together) {
    auto committed = db->exec("COMMIT");
    if (!committed) {
      (void)db->exec("ROLLBACK");
      if (finished) finished = fail(std::move(committed).error());
    }
  }
  TRY_VOID(std::move(finished));
  TRY(newest, query_runs(*db, job_id, 1));
  if (newest.empty()) return fail(std::string(kRunVanished));
  return std::move(newest.front());
}

}  // namespace tamsolix::jobs
