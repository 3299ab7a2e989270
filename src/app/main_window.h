#pragma once

// The one window, labelled "main": a GTK window holding the webview that
// shows the program's own pages from its scheme. Main thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/event_listeners.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _JSCValue JSCValue;

namespace tamsolix::app {

class Shell;

// Shared with the answers in flight: false once the window is gone, so an
// answer that comes later is dropped instead of reaching a dead page.
struct WindowToken {
  bool alive = true;  // main thread only
};

class MainWindow {
 public:
  // Registers the program's scheme (secure, CORS-enabled) on the shell's web
  // context; call once, before the first view.
  static void register_scheme(Shell& shell);

  // Creates the window and starts loading the main page; null on failure.
  static MainWindow* create(Shell& shell);

  // Un-minimizes, shows and focuses the window.
  void present();
  // Hands an event to every page listener of that name.
  void deliver_event(const std::string& event, const std::string& payload_json);

  // The page's event subscriptions, used by the shell's listen commands.
  EventListeners& listeners() { return listeners_; }
  // Whether the view shows one of the program's own pages.
  bool shows_own_page() const;

 private:
  explicit MainWindow(Shell& shell);
  ~MainWindow();
  void build();
  void on_call(JSCValue* message, WebKitScriptMessageReply* reply);
  int on_decide_policy(WebKitPolicyDecision* decision, int type);
  void on_page_loaded();
  // The web process ended (a crash, the memory limit): load the page again.
  void on_web_process_ended(int reason);
  // Deletes this object: the window is gone.
  void on_destroyed();

  Shell& shell_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<WindowToken> token_ = std::make_shared<WindowToken>();
  EventListeners listeners_;
  // When the page was reloaded after its process ended, in the last minute.
  std::vector<std::chrono::steady_clock::time_point> reloads_;
  static constexpr std::size_t kMaxReloads = 3;
  static constexpr std::chrono::minutes kReloadWindow{1};
};

}  // namespace tamsolix::app
