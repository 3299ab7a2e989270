#include "app/store_commands.h"

#include "commands/command_registry.h"
#include "store/connections.h"
#include "store/data_export.h"
#include "store/data_status.h"

namespace tamsolix::app {

void register_store_commands(commands::CommandRegistry& registry) {
  // These two may wait seconds on a keychain that does not answer: as tasks,
  // so that the window's main thread never waits on it.
  registry.add("data_status", commands::RunMode::kTask, [](commands::Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return store::data_status(*data);
  });
  registry.add("list_connections", commands::RunMode::kAtOnce,
               [](commands::Params& p) -> Result<Json> {
                 TRY(data, p.state<store::DataState>("data"));
                 return store::list_connections(*data);
               });
  registry.add("delete_connection", commands::RunMode::kTask,
               [](commands::Params& p) -> Result<Json> {
                 TRY(data, p.state<store::DataState>("data"));
                 TRY(id, p.integer("id"));
                 return store::delete_connection(*data, id);
               });
  // Copies and zips the whole file: seconds for a large one, which the
  // window's main thread must not wait out.
  registry.add("export_data", commands::RunMode::kTask, [](commands::Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return store::export_data(*data, p.app()->download_dir());
  });
}

}  // namespace tamsolix::app
