#pragma once

// A test-only host for the built pages with the real back end behind them.
// It is never shipped: the program itself serves its pages through the
// window's scheme and carries calls over WebKit's script messages; here a
// browser driven by playwright does both over loopback HTTP instead.
//
//   UiHost host(dir.path());
//   ASSERT_TRUE(host.start());          // the real setup_app: data, states, tasks
//   host.url();                         // "http://127.0.0.1:<port>/"
//
// On 127.0.0.1, port 0:
//   GET  any path          the embedded front end through serve_file (unknown
//                          paths get /index.html, pages carry the policy header)
//   POST /__host/call      {cmd, args} or {cmd, bytes: true}; answers
//                          {ok: true, value} or {ok: false, error} as the
//                          window's reply does, after route_call with
//                          own_page = true and this page's EventListeners
//   GET  /__host/events    waits up to 20 s for back-end events and answers
//                          [{handler, message: {event, id, payload}}, ...]
// Commands that answer at once run on one "main" thread in call order, as
// they do on the GTK main loop; task commands answer from their own threads.
// Loading a page (a navigation) forgets the listeners of the one before, as
// the window does.
//
// Folders live under the given root: the data folder under root/data-home,
// Downloads and home under root. Opened addresses are recorded; the tray and
// the window are no-ops. The update notice comes from a local stand-in, so
// nothing leaves this computer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "util/result.h"

namespace tamsolix::ui_e2e {

class UiHost {
 public:
  explicit UiHost(std::filesystem::path root);
  ~UiHost();
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;

  // Runs the program's start-up on the host's folders and starts serving.
  Result<void> start();

  std::string url() const;
  std::uint16_t port() const;

  // The folders the application handle answers.
  std::filesystem::path data_dir() const;      // …/data-home/com.ostrelvane.tamsolix
  std::filesystem::path download_dir() const;  // …/Downloads

  // The application as the commands see it (emit reaches the page).
  std::shared_ptr<commands::AppHandle> app() const;
  // The states start-up registered.
  commands::StateRegistry& states();

  // Addresses the page asked the desktop to open, in order.
  std::vector<std::string> opened_urls() const;
  // Called (on the calling thread) for each address opened.
  void on_open_url(std::function<void(const std::string&)> fn);
  // How often something asked for the main window.
  int window_requests() const;

  struct Impl;  // the host's insides, shared with its application handle

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsolix::ui_e2e
