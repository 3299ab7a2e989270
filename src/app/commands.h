#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::app {

// Registers every command of every area with the dispatcher.
void register_all_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::app
