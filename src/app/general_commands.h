#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::app {

// core_info, wizard_done, wizard_set_done, update_status, update_open.
void register_general_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::app
