#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::app {

// data_status, list_connections, delete_connection, export_data.
void register_store_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::app
