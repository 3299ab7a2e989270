#include "app/commands.h"

#include "ai/ai_commands.h"
#include "app/command_registry.h"
#include "app/store_commands.h"
#include "jobs/job_commands.h"

namespace tamsolix::app {

void register_all_commands(CommandRegistry& registry) {
  // One line per area; each area's register function lives with its code.
  register_store_commands(registry);
  ai::register_ai_commands(registry);
  jobs::register_job_commands(registry);
}

}  // namespace tamsolix::app
