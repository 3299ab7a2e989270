#pragma once

namespace tamsolix::app {

class CommandRegistry;

// data_status, list_connections, delete_connection, export_data.
void register_store_commands(CommandRegistry& registry);

}  // namespace tamsolix::app
