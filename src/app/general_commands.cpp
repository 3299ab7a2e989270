#include "app/general_commands.h"

#include "app/identity.h"
#include "app/smoke_state.h"
#include "app/update_state.h"
#include "commands/command_registry.h"
#include "store/settings.h"

namespace tamsolix::app {
namespace {

constexpr std::string_view kWizardDone = "wizard.done";

Result<Json> core_info(commands::Params& p) {
  std::filesystem::path data_dir;
  if (auto smoke = p.find_state<SmokeState>()) {
    smoke->ui_called.store(true);
    data_dir = smoke->data_dir();
  } else {
    TRY(dir, p.app()->app_data_dir());
    data_dir = std::move(dir);
  }
  return Json{{"version", std::string(kVersion)}, {"dataDir", data_dir.string()}};
}

Result<Json> wizard_done(commands::Params& p) {
  TRY(data, p.state<store::DataState>("data"));
  auto db = data->lock_db();
  auto value = store::get_setting(*db, kWizardDone);
  if (!value) return fail(std::move(value).error());
  return Json(store::is_on(*value));
}

Result<Json> wizard_set_done(commands::Params& p) {
  TRY(data, p.state<store::DataState>("data"));
  TRY(done, p.boolean("done"));
  auto db = data->lock_db();
  TRY_VOID(store::put_setting(*db, kWizardDone, done ? "1" : "0"));
  return Json(nullptr);
}

Result<Json> update_status(commands::Params& p) {
  TRY(update, p.state<UpdateState>("u"));
  auto info = update->current_update();
  return info ? update_info_json(*info) : Json(nullptr);
}

Result<Json> update_open(commands::Params& p) {
  auto app = p.app();
  TRY(update, p.state<UpdateState>("u"));
  auto info = update->current_update();
  if (!info) return fail("No newer version is known.");
  auto opened = app->open_url(info->url);
  if (!opened) return fail("could not open your browser: " + opened.error());
  return Json(nullptr);
}

}  // namespace

void register_general_commands(commands::CommandRegistry& registry) {
  registry.add("core_info", commands::RunMode::kAtOnce, core_info);
  registry.add("wizard_done", commands::RunMode::kAtOnce, wizard_done);
  registry.add("wizard_set_done", commands::RunMode::kAtOnce, wizard_set_done);
  registry.add("update_status", commands::RunMode::kAtOnce, update_status);
  registry.add("update_open", commands::RunMode::kAtOnce, update_open);
}

}  // namespace tamsolix::app
