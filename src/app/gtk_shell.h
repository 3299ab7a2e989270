#pragma once

// The window shell on GTK 3 and WebKitGTK 4.1. Only gtk_shell.cpp,
// main_window.cpp and tray.cpp include GTK or WebKit headers.
//
// Who owns what: `Shell` lives for the whole process (it is never destroyed:
// the process ends with _exit). It holds the GtkApplication, the one WebKit
// context with the program's scheme, the command registry, the registered
// states and the application handle. The main window (`MainWindow`) exists
// from its first showing until the owner closes it; a call answered after it
// closed is dropped. Everything here runs on the main thread; other threads
// reach it only through the application handle, which queues onto the main
// loop.

#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/launch_options.h"
#include "commands/app_handle.h"
#include "commands/command_registry.h"
#include "commands/state_registry.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tamsolix::app {

class MainWindow;

class Shell {
 public:
  Shell(std::shared_ptr<const AppContext> context, LaunchOptions options);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the GtkApplication; answers the process's exit code.
  int run(int argc, char** argv);

  // Main thread only.
  void show_main_window();
  void emit(const std::string& event, const std::string& payload_json);
  void quit(int code);
  void main_window_closed();
  // After the event loop ended: the exit event of a set-up instance.
  void exit_event();

  const AppContext& context() const { return *context_; }
  const std::shared_ptr<commands::AppHandle>& handle() const { return handle_; }
  const commands::CommandRegistry& registry() const { return *registry_; }
  std::shared_ptr<const commands::StateRegistry> states() const { return states_; }
  WebKitWebContext* web_context() const { return web_context_; }
  GtkApplication* gtk_app() const { return gtk_app_; }

 private:
  static void on_startup(GtkApplication* app, Shell* self);
  static int on_command_line(GtkApplication* app, void* command_line, Shell* self);
  void create_web_context();
  void quit_at_sigterm();

  std::shared_ptr<const AppContext> context_;
  LaunchOptions options_;
  std::shared_ptr<commands::CommandRegistry> registry_;
  std::shared_ptr<commands::StateRegistry> states_;
  std::shared_ptr<commands::AppHandle> handle_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  MainWindow* window_ = nullptr;  // null while no window is open
  std::optional<std::string> setup_error_;
  bool setup_done_ = false;
  bool already_running_ = false;  // another process holds the data folder
  int exit_code_ = 0;
};

// The application handle on the shell: folders through GLib, the desktop's
// opener, and the window, events and exit carried over to the main thread.
std::shared_ptr<commands::AppHandle> make_gtk_app_handle(Shell* shell);

// Builds the tray icon with its menu "Open Tamsolix" / "Quit Tamsolix".
// The indicator library is loaded at run time; without it there is no tray.
Result<void> build_tray(Shell& shell);

}  // namespace tamsolix::app
