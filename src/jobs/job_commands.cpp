/*
 * Registers the commands through which the window reads and changes jobs. Each handler fetches the
 * shared state and its arguments, calls one function of the jobs area and turns the result into
 * JSON. The first step that fails ends the handler with its error, so arguments are read before
 * anything is changed.
 */
#include "jobs/job_commands.h"

#include "commands/command_registry.h"
#include "jobs/delete_everything.h"
#include "jobs/job_settings.h"
#include "jobs/job_views.h"
#include "jobs/run_now.h"

namespace tamsolix::jobs {
namespace {

using commands::Params;
using commands::RunMode;

// For commands that have nothing to report: success becomes JSON null, and an error passes through
// with its text unchanged.
Result<Json> null_or_error(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return Json(nullptr);
}

}  // namespace

void register_job_commands(commands::CommandRegistry& registry) {
  registry.add("jobs_list", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(views, job_views(*state));
    Json out = Json::array();
    for (const auto& v : views) out.push_back(write_job_view(v));
    return out;
  });
  // The answer carries no run id or outcome; the run's record is read through job_runs.
  registry.add("job_run_now", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(id, p.text("id"));
    TRY(dry_run, p.boolean("dryRun"));
    return null_or_error(run_now(*state, id, dry_run));
  });
  registry.add("job_options", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(id, p.text("id"));
    Json out = Json::array();
    for (const auto& o : job_options(*data, id)) {
      out.push_back(Json{{"name", o.name}, {"label", o.label}, {"on", o.on}});
    }
    return out;
  });
  registry.add("job_set_option", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(id, p.text("id"));
    TRY(name, p.text("name"));
    TRY(on, p.boolean("on"));
    return null_or_error(set_job_option(*data, id, name, on));
  });
  registry.add("job_set_trust", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(id, p.text("id"));
    TRY(trust, p.text("trust"));
    // Leaving confirmName out is not an error at this point; the absence is passed on for
    // set_job_trust to handle.
    TRY(confirm_name, p.optional_text("confirmName"));
    return null_or_error(set_job_trust(*state, id, trust, confirm_name));
  });
  registry.add("job_runs", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(id, p.text("id"));
    // A call without a limit gets kDefaultRunsListed.
    TRY(limit, p.optional_count("limit", kDefaultRunsListed));
    TRY(runs, list_runs(*state->data(), id, limit));
    Json out = Json::array();
    for (const auto& r : runs) out.push_back(write_run_record(r));
    return out;
  });
  registry.add("job_run_digest", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(run_id, p.integer("runId"));
    TRY(text, run_digest_text(*data, run_id));
    // A run without a digest text answers null, which the page can tell apart from a failed read.
    return or_null(text);
  });
  registry.add("job_set_enabled", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(id, p.text("id"));
    TRY(enabled, p.boolean("enabled"));
    return null_or_error(set_job_enabled(*state, id, enabled));
  });
  registry.add("job_set_schedule", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<SchedulerState>("s"));
    TRY(id, p.text("id"));
    // read_schedule turns the argument into a Schedule first, so a malformed one ends the call
    // before the job's row is touched.
    TRY(schedule, p.record("schedule", read_schedule));
    return null_or_error(set_job_schedule(*state, id, schedule));
  });
  // Removes every secret from the keychain, which may wait seconds per entry
  // on a keychain that does not answer: as a task, so that the window's main
  // thread never waits on it.
  registry.add("delete_everything", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(scheduler, p.state<SchedulerState>("sched"));
    // Only fetched here: delete_everything makes the comparison, which is exact, so "delete" in
    // small letters is refused.
    TRY(confirm, p.text("confirm"));
    return delete_everything(*data, *scheduler, confirm);
  });
}

}  // namespace tamsolix::jobs
