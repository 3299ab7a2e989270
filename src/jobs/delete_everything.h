#pragma once

// Delete everything: refused unless confirmed with "DELETE" and while any job
// runs; then the store is wiped (every secret, the database files) and the
// fresh database gets its job rows again, all switched off.

#include <string_view>

#include "jobs/scheduler_state.h"
#include "util/json.h"

namespace tamsolix::jobs {

// {"keychainLeft": ["<service> / <entry>", ...]} or the refusal or failure text.
Result<Json> delete_everything(store::DataState& data, SchedulerState& scheduler,
                               std::string_view confirm);

}  // namespace tamsolix::jobs
