/*
 * Runs both refusals before the wipe, so a refused call erases nothing, and seeds the job rows
 * only after it, since a failed wipe returns early.
 */
#include "jobs/delete_everything.h"

#include "jobs/texts.h"
#include "store/wipe.h"

namespace tamsolix::jobs {

Result<Json> delete_everything(store::DataState& data, SchedulerState& scheduler,
                               std::string_view confirm) {
  if (confirm != "DELETE") return fail(std::string(kNotConfirmed));
  if (any_job_running(scheduler)) return fail(std::string(kJobRunningDelete));
  TRY(left, store::wipe_data(data, store::kKeychainService));
  seed_jobs(scheduler);
  Json out = Json::object();
  out["keychainLeft"] = left;
  return out;
}

}  // namespace tamsolix::jobs
