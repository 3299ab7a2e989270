#pragma once

namespace tamsolix::app {

class CommandRegistry;

// core_info, wizard_done, wizard_set_done, update_status, update_open.
void register_general_commands(CommandRegistry& registry);

}  // namespace tamsolix::app
