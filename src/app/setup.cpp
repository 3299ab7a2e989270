#include "app/setup.h"

#include <filesystem>
#include <map>

#include "app/data_folder.h"
#include "app/identity.h"
#include "app/smoke_check.h"
#include "app/smoke_state.h"
#include "app/update_check.h"
#include "app/update_state.h"
#include "approvals/approvals_state.h"
#include "approvals/startup.h"
#include "invoices/settled_reminder.h"
#include "jobs/setup.h"
#include "mail/email_sender.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "notify/ntfy.h"
#include "notify/telegram/poll_loop.h"
#include "notify/telegram/telegram_notifier.h"
#include "store/data_export.h"
#include "store/data_state.h"
#include "store/database.h"
#include "util/window_thread.h"

namespace tamsolix::app {
namespace {

// The data folder: FOLDER/data in self-test mode, else the per-user folder.
Result<std::filesystem::path> resolve_data_dir(commands::AppHandle& app,
                                               const LaunchOptions& options) {
  if (options.self_test()) return *options.smoke_dir / "data";
  return app.app_data_dir();
}

// The keychain service. The self-test starts from a fresh database, so its
// connection ids and entry names ("connection-1") would be the owner's: it
// keeps every entry, the probe included, under a service name of its own and
// never overwrites or deletes the owner's real secrets.
std::string keychain_service(const LaunchOptions& options) {
  std::string service(store::kKeychainService);
  if (options.self_test()) service += ".smoke-test";
  return service;
}

// Opens tamsolix.db; when it cannot be opened, an in-memory database with the
// start-up error that the data status and the window show.
Result<std::shared_ptr<store::DataState>> open_data(const std::filesystem::path& dir,
                                                    const std::string& service) {
  auto db = store::open_database(dir / "tamsolix.db");
  if (db) return store::new_data_state(dir, std::move(*db), std::nullopt, service);
  std::string startup_error = store::startup_error_text(db.error());
  auto memory = store::open_memory_database();
  if (!memory) return fail("in-memory SQLite: " + memory.error());
  return store::new_data_state(dir, std::move(*memory), std::move(startup_error), service);
}

}  // namespace

void on_exit(commands::StateRegistry& states) {
  // The window's thread runs the exit, so nothing here may wait on the
  // keychain.
  util::WindowThreadScope window("the exit");
  // When a connector state is registered, its server is stopped here: every
  // ask still waiting is answered as not allowed and the connection file says
  // it is not running.
  if (auto mcp = states.get<mcp::McpState>()) mcp::stop_mcp_server(*mcp);
}

Result<SetupOutcome> setup_app(const std::shared_ptr<commands::AppHandle>& app,
                               commands::StateRegistry& states, const LaunchOptions& options,
                               const SetupHooks& hooks) {
  // 1. The running version's text.
  const std::string version(kVersion);

  // 2. The data folder (and, in self-test mode, the self-test's state).
  std::shared_ptr<SmokeState> smoke;
  if (options.self_test()) smoke = std::make_shared<SmokeState>(*options.smoke_dir, version);
  TRY(data_dir, resolve_data_dir(*app, options));

  // 3. The data folder, the owner's only, and this process's alone before
  //    anything reads or repairs its data (a folder that cannot be made or
  //    locked fails the open next).
  make_private_folder(data_dir);
  if (lock_data_folder(data_dir) == FolderLock::kHeldElsewhere)
    return SetupOutcome::kAlreadyRunning;

  // The tray (whose failure ends a normal start before anything is opened)
  // and the window come next: the page loads in its own process while the
  // rest is set up, and none of its calls is answered before the setup ends
  // (they wait for the main loop, which this runs on).
  bool tray_built = false;
  if (!options.self_test()) {
    TRY_VOID(hooks.build_tray());
    if (!options.minimized) app->show_main_window();
  } else {
    // The self-test keeps only whether the tray was built, and always shows
    // the window.
    tray_built = static_cast<bool>(hooks.build_tray());
    app->show_main_window();
  }

  // 4. The data file, or an in-memory database with the start-up error.
  TRY(data, open_data(data_dir, keychain_service(options)));
  // The staging copies of an export that was killed midway hold the whole
  // database in a folder others may read.
  if (!options.self_test()) {
    if (auto downloads = app->download_dir()) store::remove_abandoned_exports(*downloads);
  }

  // 5. The built-in job definitions and the map job id -> display name.
  TRY(definitions, jobs::load_builtin_jobs());
  auto job_names = jobs::job_display_names(definitions);

  // 6. Nothing can be sending yet: put back what a previous process left half sent.
  approvals::reset_interrupted_sends(*data);

  // 7. The approvals hub, then the Telegram and ntfy channels, registered in
  //    that order.
  auto approvals = std::make_shared<approvals::ApprovalsState>(data, job_names);
  auto telegram = std::make_shared<notify::telegram::TelegramNotifier>(data, job_names);
  auto ntfy = std::make_shared<notify::NtfyNotifier>(data);
  approvals->register_notifier(telegram);
  approvals->register_notifier(ntfy);

  // 8. The email sender under the item kind "email", before anything can
  //    approve an item (the Telegram task, the scheduler).
  auto email_sender = std::make_shared<mail::EmailSender>(data);
  approvals->register_sender("email", email_sender);
  // A reminder whose invoice was paid or changed since it was drafted is
  // withdrawn rather than sent: the invoice side's check on every approval.
  invoices::register_settled_reminder_check(*approvals);
  // Sent copies a previous process had no time to file.
  email_sender->file_kept_copies();

  // 9. The Telegram polling task.
  notify::telegram::start_telegram_poll_loop(telegram, approvals);

  // 10. The scheduler state, with seed_jobs: a row for every built-in job
  //     that has none, and runs left "running" marked failed.
  auto scheduler = jobs::new_scheduler_state(approvals, definitions);

  // 11. The scheduler task.
  jobs::start_scheduler(scheduler);

  // 12. The connector's state with the ask callback on_mcp_ask, which shows
  //     the window and then emits "mcp-ask" (a failure of either is dropped).
  auto mcp = std::make_shared<mcp::McpState>(data->data_dir(), data, approvals, scheduler);
  mcp->set_on_ask([app] {
    app->show_main_window();
    (void)app->emit("mcp-ask", Json(nullptr));
  });

  // Delete everything stops the connector and forgets its key.
  mcp::register_connector_wipe_hook(mcp);

  // 13. The connector's start task: starts the server unless it is off.
  mcp::spawn_mcp_autostart(mcp);

  // 14. The update state.
  auto update = std::make_shared<UpdateState>(version);

  // 15. Register the states for the commands, in this order: McpState,
  //     DataState, SchedulerState, ApprovalsState, TelegramNotifier,
  //     NtfyNotifier, UpdateState. (The missing ones come with their areas.)
  states.manage(mcp);
  states.manage(data);
  states.manage(scheduler);
  states.manage(approvals);
  states.manage(telegram);
  states.manage(ntfy);
  states.manage(update);

  if (!options.self_test()) {
    // 16. Normal mode: the update task (the tray and the window came first).
    start_update_check(notice_url_from_environment(), update, app);
    return SetupOutcome::kStarted;
  }

  // 17. Self-test mode: the self-test's state and the self-test task.
  states.manage(smoke);
  run_smoke_test(app, smoke, approvals, tray_built);
  return SetupOutcome::kStarted;
}

}  // namespace tamsolix::app
