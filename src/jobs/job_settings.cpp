/*
 * Each setter checks its input first and only then takes the database lock and writes, so a
 * refusal happens before anything is stored. The enabled flag, schedule and trust are columns of
 * the job's row, while options live in the settings store under a key built from job and option
 * name. The kOptions table decides which options exist, for listing as well as for writing.
 */
#include "jobs/job_settings.h"

#include <algorithm>

#include "jobs/job_definition.h"
#include "jobs/texts.h"
#include "store/settings.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

struct OptionEntry {
  std::string_view job;
  std::string_view name;
  std::string_view label;
};

// The job and name also form the stored key, so changing either here leaves a saved value behind
// and the option reads as off.
const OptionEntry kOptions[] = {
    {"inbox-triage", "tidy",
     "Tidy: move receipts, newsletters and notifications into a Tamsolix/Handled folder (security "
     "mail and mail from people always stay in the inbox)"},
};

// Reading and writing both build their key here, so they cannot drift apart: "inbox-triage" and
// "tidy" give "job.inbox-triage.tidy".
std::string option_key(std::string_view job, std::string_view option) {
  return "job." + std::string(job) + "." + std::string(option);
}

std::string now_sql() { return "(" + std::string(store::kNowSql) + ")"; }

// Reads one option's setting; a missing setting or a database error is off.
bool read_job_option(store::DataState& data, const OptionEntry& entry) {
  auto db = data.lock_db();
  auto value = store::get_setting(*db, option_key(entry.job, entry.name));
  return value && store::is_on(*value);
}

}  // namespace

Result<void> require_job(const SchedulerState& state, std::string_view job_id) {
  if (!state.find_job(job_id)) return fail(unknown_job(job_id));
  return ok();
}

Result<void> set_job_enabled(SchedulerState& state, std::string_view job_id, bool enabled) {
  TRY_VOID(require_job(state, job_id));
  auto db = state.data()->lock_db();
  // A job switched on gets the moment of switching, so that the due test
  // does not run it for a slot that passed while it was off.
  if (enabled) {
    // The enabled = 0 condition makes a repeated switch-on match no row, so enabled_at keeps the
    // moment of the real change.
    return db->run(
        "UPDATE jobs SET enabled = 1, enabled_at = " + now_sql() + " WHERE id = ?1 AND enabled = 0",
        job_id);
  }
  // enabled_at is left as it was; the next switch-on overwrites it.
  return db->run("UPDATE jobs SET enabled = 0 WHERE id = ?1", job_id);
}

Result<void> set_job_schedule(SchedulerState& state, std::string_view job_id,
                              const Schedule& schedule) {
  TRY_VOID(require_job(state, job_id));
  TRY_VOID(validate_schedule(schedule));
  auto db = state.data()->lock_db();
  return db->run("UPDATE jobs SET schedule_json = ?2 WHERE id = ?1", job_id,
                 write_schedule(schedule));
}

Result<void> set_job_trust(SchedulerState& state, std::string_view job_id, std::string_view trust,
                           const std::optional<std::string>& confirm_name) {
  TRY_VOID(require_job(state, job_id));
  if (std::find(kTrustLevels.begin(), kTrustLevels.end(), trust) == kTrustLevels.end()) {
    return fail(unknown_trust(trust));
  }
  if (trust == "auto") {
    // require_job has already refused unknown ids, so this lookup is dereferenced without a check.
    const std::string& name = state.find_job(job_id)->name;
    // Only the typed name is trimmed and the comparison is exact: for a job named "Daily", " Daily
    // " passes while "daily" or no name at all is refused.
    if (!confirm_name || util::trim_unicode_space(*confirm_name) != name)
      return fail(confirm_auto_trust(name));
  }
  auto db = state.data()->lock_db();
  return db->run("UPDATE jobs SET trust = ?2 WHERE id = ?1", job_id, trust);
}

std::vector<JobOption> job_options(store::DataState& data, std::string_view job_id) {
  std::vector<JobOption> out;
  for (const auto& entry : kOptions) {
    if (entry.job != job_id) continue;
    out.push_back(
        {std::string(entry.name), std::string(entry.label), read_job_option(data, entry)});
  }
  return out;
}

Result<void> set_job_option(store::DataState& data, std::string_view job_id,
                            std::string_view option, bool on) {
  // Job and option must match in the same entry, so "tidy" is refused for any job but
  // "inbox-triage"; an unknown job fails here too, without require_job.
  bool known = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionEntry& e) {
    return e.job == job_id && e.name == option;
  });
  if (!known) return fail(no_such_option(job_id, option));
  auto db = data.lock_db();
  return store::put_setting(*db, option_key(job_id, option), on ? "1" : "0");
}

}  // namespace tamsolix::jobs
