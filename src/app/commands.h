#pragma once

namespace tamsolix::app {

class CommandRegistry;

// Registers every command of every area with the dispatcher.
void register_all_commands(CommandRegistry& registry);

}  // namespace tamsolix::app
