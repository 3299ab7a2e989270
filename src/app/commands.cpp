#include "app/commands.h"

#include "app/command_registry.h"
#include "app/general_commands.h"
#include "app/store_commands.h"

namespace tamsolix::app {

void register_all_commands(CommandRegistry& registry) {
  // One line per area; each area's register function lives with its code.
  register_store_commands(registry);
  register_general_commands(registry);
}

}  // namespace tamsolix::app
