#include "app/gtk_shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/commands.h"
#include "app/folders.h"
#include "app/identity.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/session_bus.h"
#include "app/setup.h"
#include "app/test_trace.h"
#include "approvals/send_hold.h"

namespace tamsolix::app {
namespace {

// A bus on this computer greets within milliseconds; this allows for a
// desktop that is busy starting everything at once.
constexpr std::chrono::seconds kSessionBusDeadline{5};

class GtkAppHandle : public commands::AppHandle {
 public:
  explicit GtkAppHandle(Shell* shell) : shell_(shell) {}

  Result<std::filesystem::path> app_data_dir() override {
    return app_data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  }

  Result<std::filesystem::path> download_dir() override {
    std::optional<std::filesystem::path> downloads;
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) downloads = d;
    auto home = home_dir();
    return choose_download_dir(downloads, home ? std::optional(*home) : std::nullopt);
  }

  Result<std::filesystem::path> home_dir() override {
    const char* home = g_get_home_dir();
    if (!home || !*home) return fail("Could not find your home folder.");
    return std::filesystem::path(home);
  }

  Result<void> open_url(std::string_view url) override {
    GError* error = nullptr;
    std::string u(url);
    if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) return ok();
    std::string text = error ? error->message : "no program opens this address";
    g_clear_error(&error);
    return fail(text);
  }

  void show_main_window() override {
    // On the main thread (the start) at once, so that the page begins to
    // load while the start goes on; from a task through the loop.
    if (g_main_context_is_owner(g_main_context_default())) return shell_->show_main_window();
    on_main_loop([shell = shell_] { shell->show_main_window(); });
  }

  Result<void> emit(std::string_view event, const Json& payload) override {
    on_main_loop([shell = shell_, event = std::string(event),
                  payload = payload.dump(-1, ' ', false, Json::error_handler_t::replace)] {
      shell->emit(event, payload);
    });
    return ok();
  }

  void exit(int code) override {
    on_main_loop([shell = shell_, code] { shell->quit(code); });
  }

 private:
  Shell* shell_;  // lives for the whole process
};

}  // namespace

std::shared_ptr<commands::AppHandle> make_gtk_app_handle(Shell* shell) {
  return std::make_shared<GtkAppHandle>(shell);
}

Shell::Shell(std::shared_ptr<const AppContext> context, LaunchOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      registry_(std::make_shared<commands::CommandRegistry>()),
      states_(std::make_shared<commands::StateRegistry>()),
      handle_(make_gtk_app_handle(this)) {
  register_all_commands(*registry_);
}

void Shell::create_web_context() {
  // Nothing the page keeps (storage, caches) needs to outlive the process.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // One local page: no back/forward or page cache is worth its memory.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  MainWindow::register_scheme(*this);
}

// A desktop session ends its programs with SIGTERM: that must end this one
// as Quit does, so that what the exit stops and writes (the connector's file
// saying it no longer runs) is not left as it was while running.
void Shell::quit_at_sigterm() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // SIGTERM keeps its default
  g_unix_fd_add(
      fds[0], G_IO_IN,
      +[](int, GIOCondition, gpointer self) -> gboolean {
        trace("sigterm");
        static_cast<Shell*>(self)->quit(128 + SIGTERM);
        return G_SOURCE_REMOVE;  // one quit is enough; a second SIGTERM changes nothing
      },
      this);
  approvals::end_in_order_at_sigterm(fds[1]);
}

void Shell::on_startup(GtkApplication*, Shell* self) {
  // Only the primary instance gets here: a second start hands its arguments
  // over and ends without touching the data.
  self->quit_at_sigterm();
  self->create_web_context();
  SetupHooks hooks{[self] { return build_tray(*self); }};
  auto r = setup_app(self->handle_, *self->states_, self->options_, hooks);
  if (!r) {
    self->setup_error_ = r.error();
    return;
  }
  if (*r == SetupOutcome::kAlreadyRunning) {
    // No bus carried this start to the running instance, but its lock shows
    // it is there: end like a second start, without holding the process.
    self->already_running_ = true;
    return;
  }
  self->setup_done_ = true;
  // The tray keeps the process: closing the window must not end it.
  g_application_hold(G_APPLICATION(self->gtk_app_));
  trace("started", std::to_string(getpid()));
}

int Shell::on_command_line(GtkApplication*, void* command_line, Shell* self) {
  auto* cl = static_cast<GApplicationCommandLine*>(command_line);
  if (g_application_command_line_get_is_remote(cl)) {
    // A second start: its arguments (--minimized included) are ignored.
    trace("second-instance");
    self->show_main_window();
    return 0;
  }
  if (self->setup_error_) {
    std::fprintf(stderr, "Tamsolix failed to start: %s\n", self->setup_error_->c_str());
    return 101;
  }
  if (self->already_running_) {
    trace("already-running");
    std::fprintf(stderr, "Tamsolix is already running with this data folder.\n");
  }
  return 0;
}

int Shell::run(int argc, char** argv) {
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // In self-test mode several copies may run side by side.
  if (options_.self_test())
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  // A bus that does not answer is treated as no bus: this start runs on its
  // own and the data folder's lock turns it away if another one is running.
  if (probe_session_bus(kSessionBusDeadline) == SessionBus::kSilent) {
    trace("session-bus-silent");
    stop_using_session_bus();
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  gtk_app_ = gtk_application_new(std::string(kIdentifier).c_str(), flags);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  if (status != 0) return status;
  return exit_code_;
}

void Shell::show_main_window() {
  if (!window_) {
    window_ = MainWindow::create(*this);
    if (!window_) return;  // the next request tries again
  }
  window_->present();
}

void Shell::emit(const std::string& event, const std::string& payload_json) {
  trace("event", event);
  if (window_) window_->deliver_event(event, payload_json);
}

void Shell::main_window_closed() {
  trace("window-closed");
  window_ = nullptr;
}

void Shell::exit_event() {
  // Only the primary instance set anything up that must be stopped.
  if (setup_done_) on_exit(*states_);
}

void Shell::quit(int code) {
  trace("quit", std::to_string(code));
  exit_code_ = code;
  g_application_quit(G_APPLICATION(gtk_app_));
}

[[noreturn]] void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto options = parse_launch_options(args);
  auto context = build_app_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "Tamsolix failed to start: %s\n", context.error().c_str());
    std::fflush(nullptr);
    _exit(101);
  }
  auto* shell = new Shell(std::move(*context), options);  // lives until the process ends
  int code = shell->run(argc, argv);
  shell->exit_event();
  approvals::wait_for_committed_sends();
  std::fflush(nullptr);
  approvals::end_if_sigterm_came();
  // Background tasks run until the process ends and nothing waits for them;
  // running static destructors under them would pull objects from beneath.
  _exit(code);
}

}  // namespace tamsolix::app
