// The real program in a real window. These run only as their own CTest
// entries (src/app/tests.cmake), each under its own virtual display and
// D-Bus session with its own HOME and XDG folders; elsewhere they skip.
//
// They start the test build of the program (tamsolix_traced), which tells
// what happens through its trace (TAMSOLIX_TEST_TRACE) and runs a test's own
// script after each page load (TAMSOLIX_TEST_SCRIPT); the program itself has
// neither hook.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/mailbox_for_test.h"
#include "mcp/http_for_test.h"
#include "peers/dovecot_peer.h"
#include "peers/smtp_peer.h"
#include "peers/update_peer.h"
#include "store/connections.h"
#include "store/database.h"
#include "store/keychain.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "util/json.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace tamsolix::app {
namespace {

using namespace std::chrono_literals;
using testing::read_bytes;
using testing::TempDir;

constexpr auto kWait = 90s;  // generous: a loaded CI machine starts WebKit slowly

// One start of the program with a folder of its own.
class Program {
 public:
  Program(const TempDir& dir, std::string trace_name, std::vector<std::string> args,
          std::map<std::string, std::string> extra_env = {})
      : trace_(dir / trace_name) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["HOME"] = (dir / "home").string();
    env["XDG_DATA_HOME"] = (dir / "data").string();
    env["XDG_CACHE_HOME"] = (dir / "cache").string();
    env["XDG_CONFIG_HOME"] = (dir / "config").string();
    env["XDG_RUNTIME_DIR"] = (dir / "run").string();
    env["NO_AT_BRIDGE"] = "1";
    env["TAMSOLIX_TEST_TRACE"] = trace_.string();
    env.erase("TAMSOLIX_TEST_SCRIPT");
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = std::string(std::getenv("TAMSOLIX_BUILD_DIR")) + "/tamsolix_traced";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = trace_.string() + ".stderr";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "could not start " << program;
  }

  std::string error_output() const { return read_bytes(trace_.string() + ".stderr"); }

  // Each start ends with its health checked: a program that the case did not
  // wait out must still be running, and whatever the case did, its error
  // output must hold no crash of WebKit's allocator and no CRITICAL line.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      if (auto code = poll_exit()) {
        ADD_FAILURE() << "the program ended on its own with " << *code << "\n" << error_output();
        return;
      }
      kill(pid_, SIGTERM);
      if (!wait_exit(20s)) {
        kill(pid_, SIGKILL);
        wait_exit(20s);
      }
    }
    expect_clean_error_output();
  }

  void expect_clean_error_output() const {
    std::string err = error_output();
    for (const char* sign : {"pas panic", "CRITICAL"}) {
      EXPECT_EQ(err.find(sign), std::string::npos) << "error output of " << trace_ << ":\n" << err;
    }
  }

  pid_t pid() const { return pid_; }
  std::string trace() const {
    return std::filesystem::exists(trace_) ? read_bytes(trace_) : std::string();
  }

  // Waits until the trace holds `text`.
  bool wait_for(const std::string& text, std::chrono::seconds limit = kWait) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (trace().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits until the trace holds `text` after the first `mark`.
  bool wait_for_after(const std::string& mark, const std::string& text,
                      std::chrono::seconds limit = kWait) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string t = trace();
      auto at = t.find(mark);
      if (at != std::string::npos && t.find(text, at) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits for the process to end; its exit code, or none when it still runs.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    if (exited_) return exit_code_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto code = poll_exit()) return code;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  // The exit code if the process has ended, without waiting.
  std::optional<int> poll_exit() {
    if (exited_) return exit_code_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

  std::filesystem::path trace_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
};

// Calls `act` on each top-level window titled `title` on the display;
// whether there was one.
bool with_windows_titled(const char* title, const std::function<void(Display*, Window)>& act) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = DefaultRootWindow(display);
  Window parent;
  Window* children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      char* name = nullptr;
      if (!XFetchName(display, children[i], &name) || !name) continue;
      bool match = std::string(name) == title;
      XFree(name);
      if (!match) continue;
      act(display, children[i]);
      found = true;
    }
    if (children) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  return found;
}

// Asks the window titled "Tamsolix" to close, as a window manager's close
// button does.
bool close_window_titled(const char* title) {
  return with_windows_titled(title, [](Display* display, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &ev);
  });
}

// Clicks `button` in the shown window titled `title` at a point that `where`
// picks from the window's size, through the X server's test extension, as a
// mouse would.
bool click_in_window(const char* title, unsigned int button,
                     const std::function<std::pair<int, int>(int, int)>& where) {
  bool clicked = false;
  with_windows_titled(title, [&](Display* display, Window w) {
    XWindowAttributes attrs;
    if (clicked || !XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable)
      return;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    auto [dx, dy] = where(attrs.width, attrs.height);
    XTestFakeMotionEvent(display, -1, x + dx, y + dy, 0);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 50);
    clicked = true;
  });
  return clicked;
}

// Right-clicks at a point given as fractions of the window's size.
bool right_click_in_window(const char* title, double fx, double fy) {
  return click_in_window(title, 3, [&](int width, int height) {
    return std::pair(static_cast<int>(width * fx), static_cast<int>(height * fy));
  });
}

// Left-clicks at a point of the page: the view fills the window.
bool left_click_in_window(const char* title, int x, int y) {
  return click_in_window(title, 1, [&](int, int) { return std::pair(x, y); });
}

// Presses and releases a key with the window titled `title` focused, as a
// keyboard would.
bool press_key_in_window(const char* title, KeySym key) {
  bool pressed = false;
  with_windows_titled(title, [&](Display* display, Window w) {
    XWindowAttributes attrs;
    if (pressed || !XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable)
      return;
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 50);
    pressed = true;
  });
  return pressed;
}

// Presses and releases pointer `button` where the pointer rests, with no
// motion (4 and 5 turn the wheel a notch up and down).
bool press_where_the_pointer_rests(unsigned int button) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 50);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

// The numbers after the first `mark` from `from` on in the trace, as the page
// script wrote them ("call test:copy-at 120 340").
std::vector<int> numbers_after(const std::string& trace, const std::string& mark,
                               std::size_t from = 0) {
  std::vector<int> out;
  auto at = trace.find(mark, from);
  if (at == std::string::npos) return out;
  std::istringstream in(trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size()));
  for (int n; in >> n;) out.push_back(n);
  return out;
}

// A child process of `parent` whose name starts with `name`, or -1.
pid_t child_named(pid_t parent, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_bytes(entry.path() / "stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent && !comm.empty() && name.starts_with(comm)) return std::stoi(pid);
  }
  return -1;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TAMSOLIX_WINDOW_TEST") || !std::getenv("DISPLAY")) {
      GTEST_SKIP() << "runs as its own CTest entry under a virtual display";
    }
    for (const char* d : {"home", "data", "cache", "config", "run"}) {
      std::filesystem::create_directories(dir_ / d);
    }
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  }

  std::filesystem::path data_dir() const { return dir_ / "data" / "com.ostrelvane.tamsolix"; }

  std::map<std::string, std::string> env(const std::string& script = {}) {
    std::map<std::string, std::string> e{{"TAMSOLIX_LATEST_URL", notice_.notice_url()}};
    if (!script.empty()) {
      std::ofstream(dir_ / "script.js") << script;
      e["TAMSOLIX_TEST_SCRIPT"] = (dir_ / "script.js").string();
    }
    return e;
  }

  // A send in flight, as the running instance would have it.
  void put_send_in_flight() {
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(
        "INSERT OR IGNORE INTO jobs(id) VALUES ('inbox-triage');"
        "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body, status, decided_at, "
        "decided_via) VALUES (7, 'inbox-triage', 'email', 'a@example.org', 'Hi', 'Body', "
        "'sending', "
        "'2026-01-02T03:04:05.000Z', 'app');"));
  }

  // Nothing put that send back to pending.
  void expect_send_still_in_flight() {
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    auto st =
        db->prepare("SELECT status, decided_at, decided_via, error FROM approvals WHERE id = 7");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "sending");
    EXPECT_EQ(st->text(1), "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(st->text(2), "app");
    EXPECT_TRUE(st->is_null(3));
  }

  // Setup done and the connector on for reading, so the main page shows the
  // connector's set-up texts and buttons.
  void put_connector_on() {
    std::filesystem::create_directories(data_dir());
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(store::put_setting(*db, "wizard.done", "1"));
    ASSERT_TRUE(store::put_setting(*db, "mcp.mode", "read"));
  }

  // Setup done and a mailbox on the peers at these ports, then `sql` run on
  // the data file.
  void put_mailbox(std::uint16_t imap_port, std::uint16_t smtp_port, const std::string& sql) {
    std::filesystem::create_directories(data_dir());
    auto data = testing::open_test_data(data_dir(), std::make_shared<store::Keychain>());
    auto mail = add_test_mailbox(*data, imap_port, smtp_port);
    ASSERT_TRUE(mail) << mail.error();
    auto db = data->lock_db();
    ASSERT_TRUE(store::put_setting(*db, "wizard.done", "1"));
    ASSERT_TRUE(db->exec(sql));
  }

  // How an owner at the keys goes through twelve cards: the desktop's text
  // scale (GTK's GDK_DPI_SCALE, which WebKitGTK turns into a page zoom; ""
  // for none), the cards they read 3.5 s before pressing Enter, the card
  // at which they first scroll back a page (0 for none), and the cards whose
  // mail the server takes 4 s to accept (longer than the list waits for an
  // owner who left it).
  struct KeysOwner {
    const char* text_scale;
    std::vector<int> slow;
    int scrolled_back;
    std::vector<int> slow_sends;
  };
  void decide_twelve_from_keys(const KeysOwner& owner);

  TempDir dir_;
  peers::UpdatePeer notice_;
};

TEST_F(RealWindow, ThePageLoadsThroughTheSchemeAndCallsTheCore) {
  // Setup is done, so the main page with its update card shows.
  std::filesystem::create_directories(data_dir());
  {
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(store::put_setting(*db, "wizard.done", "1"));
  }
  notice_.publish("9.9.9");
  Program p(dir_, "trace", {}, env(R"js(
    const h = window.webkit.messageHandlers.tamsolix;
    const until = Date.now() + 60000;
    const poll = () => {
      if (document.body.textContent.includes('Tamsolix 9.9.9 is out.')) {
        h.postMessage({cmd: 'test:update-card-shown', args: {}});
      } else if (Date.now() < until) {
        setTimeout(poll, 100);
      }
    };
    poll();
  )js"));
  ASSERT_TRUE(p.wait_for("page-loaded tamsolix://localhost/index.html")) << p.trace();
  std::string answer =
      "answer core_info ok {\"version\":\"0.1.0\",\"dataDir\":\"" + data_dir().string() + "\"}";
  ASSERT_TRUE(p.wait_for(answer)) << p.trace();
  EXPECT_TRUE(p.wait_for("answer wizard_done ok true")) << p.trace();
  EXPECT_TRUE(p.wait_for("call test:update-card-shown")) << p.trace();
  EXPECT_TRUE(notice_.http().wait_for_requests(1, 1s));
}

TEST_F(RealWindow, ThePageRunsOnlyItsOwnScriptsAndStaysOnItsOwnPages) {
  // A real server on loopback, so that only the window's own rule can stop it.
  const std::string elsewhere = notice_.http().base_url() + "/elsewhere";
  Program p(dir_, "trace", {}, env("const elsewhere = '" + elsewhere + "';" + R"js(
    (async () => {
      const h = window.webkit.messageHandlers.tamsolix;
      // The shell answers with the envelope's text as the reply's message.
      const call = (m) => h.postMessage(m).then((r) => r, (e) => JSON.parse(e.message));
      const report = (what) => call({cmd: 'test:' + what, args: {}});
      const s = document.createElement('script');
      s.textContent = "window.webkit.messageHandlers.tamsolix.postMessage({cmd: 'test:inline-ran', args: {}})";
      document.head.appendChild(s);
      const refused = await call({cmd: 'shell:opener.open_url', args: {url: 'http://127.0.0.1:9/'}});
      await report('opener-answered ' + JSON.stringify(refused));
      const auto = await call({cmd: 'shell:autostart.enable', args: {}});
      await report('autostart-answered ' + JSON.stringify(auto));
      // A byte payload, as the page's bridge marks it.
      await call({cmd: 'wizard_set_done', bytes: true});
      if (!sessionStorage.getItem('left')) {
        sessionStorage.setItem('left', '1');
        location.href = elsewhere;
        setTimeout(() => report('still-here ' + location.href), 1500);
      }
    })();
  )js"));
  ASSERT_TRUE(p.wait_for("call test:opener-answered")) << p.trace();
  EXPECT_TRUE(
      p.wait_for("answer shell:opener.open_url error Not allowed to open url http://127.0.0.1:9/"))
      << p.trace();
  EXPECT_TRUE(
      p.wait_for("test:opener-answered {\"ok\":false,\"error\":\"Not allowed to open url "
                 "http://127.0.0.1:9/\"}"))
      << p.trace();
  EXPECT_TRUE(
      p.wait_for("answer shell:autostart.enable error shell:autostart.enable is not allowed"))
      << p.trace();
  EXPECT_TRUE(
      p.wait_for("answer wizard_set_done error invalid args `done` for command "
                 "`wizard_set_done`: command wizard_set_done expected a value for key done "
                 "but the IPC call used a bytes payload"))
      << p.trace();
  EXPECT_TRUE(p.wait_for("navigation-refused " + elsewhere)) << p.trace();
  EXPECT_TRUE(p.wait_for("call test:still-here tamsolix://localhost/index.html")) << p.trace();
  // By now the injected inline script would have run long ago.
  EXPECT_EQ(p.trace().find("test:inline-ran"), std::string::npos) << p.trace();
  EXPECT_EQ(p.trace().find("open-url"), std::string::npos) << p.trace();
  for (const auto& r : notice_.http().requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST_F(RealWindow, ASecondStartBringsTheWindowForwardAndLeavesTheDataAlone) {
  Program first(dir_, "trace-first", {"--minimized"}, env());
  ASSERT_TRUE(first.wait_for("started")) << first.trace();
  ASSERT_TRUE(first.wait_for("tray-built")) << first.trace();
  EXPECT_EQ(first.trace().find("window-shown"), std::string::npos);

  put_send_in_flight();

  Program second(dir_, "trace-second", {"--minimized"}, env());
  EXPECT_EQ(second.wait_exit(kWait), 0);
  EXPECT_TRUE(first.wait_for("second-instance")) << first.trace();
  EXPECT_TRUE(first.wait_for("window-shown")) << first.trace();
  EXPECT_TRUE(first.wait_for("page-loaded tamsolix://localhost/index.html")) << first.trace();
  // The second start never set up anything of its own.
  EXPECT_EQ(second.trace().find("started"), std::string::npos) << second.trace();
  expect_send_still_in_flight();
}

TEST_F(RealWindow, ClosingTheWindowKeepsTheProcess) {
  Program p(dir_, "trace", {}, env());
  ASSERT_TRUE(p.wait_for("answer core_info ok")) << p.trace();
  ASSERT_TRUE(close_window_titled("Tamsolix"));
  ASSERT_TRUE(p.wait_for("window-closed")) << p.trace();
  // Still there a while later, and a second start opens a new window.
  EXPECT_FALSE(p.wait_exit(3s)) << p.trace();
  Program again(dir_, "trace-again", {}, env());
  EXPECT_EQ(again.wait_exit(kWait), 0);
  // The new window's page reaches the core again.
  auto end = std::chrono::steady_clock::now() + kWait;
  std::string trace;
  std::size_t closed = std::string::npos;
  while (std::chrono::steady_clock::now() < end) {
    trace = p.trace();
    closed = trace.find("window-closed");
    if (trace.find("answer core_info ok", closed) != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(trace.find("window-created", closed), std::string::npos) << trace;
  EXPECT_NE(trace.find("answer core_info ok", closed), std::string::npos) << trace;
  EXPECT_FALSE(p.wait_exit(1s));
}

// Without a session bus (or with one that does not answer) the hand-over to
// the running instance cannot happen; the data folder's lock still keeps the
// second start away from the data.
TEST_F(RealWindow, AStartThatNoBusCarriesLeavesTheRunningInstanceAlone) {
  Program first(dir_, "trace-first", {"--minimized"}, env());
  ASSERT_TRUE(first.wait_for("started")) << first.trace();
  put_send_in_flight();

  auto e = env();
  e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus-here").string();
  Program second(dir_, "trace-second", {}, e);
  EXPECT_EQ(second.wait_exit(kWait), 0) << second.error_output();
  EXPECT_NE(second.trace().find("already-running"), std::string::npos) << second.trace();
  EXPECT_EQ(second.trace().find("started"), std::string::npos) << second.trace();
  EXPECT_EQ(second.trace().find("window-created"), std::string::npos) << second.trace();
  EXPECT_FALSE(first.wait_exit(1s));
  expect_send_still_in_flight();
}

// A session bus that takes the connection and never answers once held the
// start for good, before the data folder's lock could act: it is treated as
// no bus, and the lock keeps a second start on the same bus away.
TEST_F(RealWindow, AStartOnASilentBusRunsAloneAndTheLockTurnsASecondAway) {
  auto socket_path = dir_ / "silent-bus";
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_at_end{silent};

  auto e = env();
  e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket_path.string();
  Program first(dir_, "trace-first", {"--minimized"}, e);
  ASSERT_TRUE(first.wait_for("started")) << first.trace() << first.error_output();
  EXPECT_NE(first.trace().find("session-bus-silent"), std::string::npos) << first.trace();
  put_send_in_flight();

  Program second(dir_, "trace-second", {}, e);
  EXPECT_EQ(second.wait_exit(kWait), 0) << second.error_output();
  EXPECT_NE(second.trace().find("already-running"), std::string::npos) << second.trace();
  EXPECT_EQ(second.trace().find("started"), std::string::npos) << second.trace();
  EXPECT_FALSE(first.wait_exit(1s));
  expect_send_still_in_flight();
}

TEST_F(RealWindow, AWebProcessThatDiesIsReplacedAndThePageLoadsAgain) {
  Program p(dir_, "trace", {}, env());
  ASSERT_TRUE(p.wait_for("answer core_info ok")) << p.trace();
  pid_t web = child_named(p.pid(), "WebKitWebProcess");
  ASSERT_GT(web, 0);
  kill(web, SIGKILL);
  ASSERT_TRUE(p.wait_for("web-process-ended reloading")) << p.trace();
  // Marked as loaded again: the page takes no click as aimed before the owner has aimed on it.
  EXPECT_TRUE(
      p.wait_for_after("web-process-ended", "page-loaded tamsolix://localhost/index.html?reloaded"))
      << p.trace();
  EXPECT_TRUE(p.wait_for_after("web-process-ended", "answer core_info ok")) << p.trace();
  EXPECT_NE(child_named(p.pid(), "WebKitWebProcess"), web);
}

// How often `text` occurs in `trace`.
std::size_t count_of(const std::string& trace, const std::string& text) {
  std::size_t n = 0;
  for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
  return n;
}

// The page keeps calling, at once and as tasks, whether or not answers come.
constexpr const char* kCallingAllTheTime = R"js(
  if (!window.__calling) {
    window.__calling = true;
    const h = window.webkit.messageHandlers.tamsolix;
    setInterval(() => {
      for (const cmd of ['wizard_done', 'data_status', 'jobs_list', 'wizard_done']) {
        h.postMessage({cmd, args: {}}).catch(() => {});
      }
    }, 50);
  }
)js";

// Stops the program's main thread alone (its thread id is the process id) for
// `how_long`, as a command answered at once that waits on the data file does;
// the program's other threads go on and queue their answers.
void stall_main_thread(pid_t pid, std::chrono::seconds how_long) {
  ASSERT_EQ(ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0) << std::strerror(errno);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, __WALL), pid);
  std::this_thread::sleep_for(how_long);
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0) << std::strerror(errno);
}

// A main thread that stood still for 15 s or more while the page's calls piled
// up behind it (an export of a large file, a data file locked by another
// process) killed the process now and then: WebKit lets the context of the
// page's messages go after ten idle seconds, and when the answers in flight
// held the last references, JavaScriptCore's VM was torn down inside an
// answer's callback. Here the main thread is held from outside while the
// program's tasks, the page and WebKit's own processes go on. Each stand-still
// is one chance of the crash (five runs of this case in six died at the first
// or second), so the case makes four, and runs as several CTest entries.
TEST_F(RealWindow, AMainThreadThatStoodStillLongAnswersAgainAndLives) {
  std::filesystem::create_directories(data_dir());
  {
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(store::put_setting(*db, "wizard.done", "1"));
  }
  const std::string answered = "answer wizard_done ok true";
  for (int start = 1; start <= 2; ++start) {
    Program p(dir_, "trace-" + std::to_string(start), {}, env(kCallingAllTheTime));
    ASSERT_TRUE(p.wait_for("answer data_status ok")) << p.trace();
    for (int stall = 1; stall <= 2; ++stall) {
      SCOPED_TRACE("start " + std::to_string(start) + ", stand-still " + std::to_string(stall));
      stall_main_thread(p.pid(), 15s);
      // What piled up is answered, and new calls after it.
      std::size_t before = count_of(p.trace(), answered);
      auto end = std::chrono::steady_clock::now() + kWait;
      while (std::chrono::steady_clock::now() < end &&
             count_of(p.trace(), answered) < before + 300 && !p.wait_exit(1s)) {
      }
      EXPECT_GE(count_of(p.trace(), answered), before + 300);
      EXPECT_FALSE(p.wait_exit(2s)) << p.error_output();
      if (HasFailure()) return;
    }
  }
}

// A command answered at once on the main thread that meets the data file
// locked by another process gives up within a fraction of a second with a
// text the owner understands, instead of freezing the window for 5 s per
// statement; once the lock is gone the same command runs.
TEST_F(RealWindow, ACommandThatMeetsALockedDataFileAnswersThatItIsBusy) {
  std::filesystem::create_directories(data_dir());
  auto holder = store::open_database(data_dir() / "tamsolix.db");
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(store::put_setting(*holder, "wizard.done", "1"));
  Program p(dir_, "trace", {}, env(R"js(
    if (!window.__asked) {
      window.__asked = true;
      const h = window.webkit.messageHandlers.tamsolix;
      window.__runNow = () => h.postMessage({cmd: 'job_run_now', args: {id: 'ai-check', dryRun: true}})
          .catch(() => {}).then(() => setTimeout(window.__runNow, 500));
      window.__runNow();
    }
  )js"));
  ASSERT_TRUE(p.wait_for("answer core_info ok")) << p.trace();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
  const std::string busy = "answer job_run_now error The data file is busy, try again.";
  EXPECT_TRUE(p.wait_for(busy)) << p.trace();
  ASSERT_TRUE(holder->exec("COMMIT"));
  EXPECT_TRUE(p.wait_for_after(busy, "answer job_run_now ok null")) << p.trace();
  EXPECT_FALSE(p.wait_exit(1s));
}

// The stock actions each right click kept, in order ("none" for no menu).
std::vector<std::string> menus_seen(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find(" context-menu ");
    if (at != std::string::npos) out.push_back(line.substr(at + 14));
  }
  return out;
}

TEST_F(RealWindow, ARightClickOffersEditingButNoBrowserMenu) {
  // A text field on the left half of the window, plain page on the right.
  Program p(dir_, "trace", {}, env(R"js(
    const field = document.createElement('textarea');
    field.style.cssText = 'position:fixed;left:0;top:0;width:50vw;height:100vh;margin:0;z-index:2147483647';
    const plain = document.createElement('div');
    plain.style.cssText = 'position:fixed;right:0;top:0;width:50vw;height:100vh;z-index:2147483647;background:#fff';
    document.body.append(field, plain);
    window.webkit.messageHandlers.tamsolix.postMessage({cmd: 'test:menu-ready', args: {}});
  )js"));
  ASSERT_TRUE(p.wait_for("call test:menu-ready")) << p.trace();

  ASSERT_TRUE(right_click_in_window("Tamsolix", 0.75, 0.5));
  ASSERT_TRUE(p.wait_for("context-menu")) << p.trace();
  ASSERT_TRUE(right_click_in_window("Tamsolix", 0.25, 0.5));
  auto end = std::chrono::steady_clock::now() + kWait;
  while (menus_seen(p.trace()).size() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  auto menus = menus_seen(p.trace());
  ASSERT_EQ(menus.size(), 2u) << p.trace();
  // The page itself: Back, Forward, Reload gone, so no menu at all.
  EXPECT_EQ(menus[0], "none");
  // The text field: its editing items stay, nothing of a browser's.
  auto has = [&](WebKitContextMenuAction a) {
    std::string list = "," + menus[1] + ",";
    return list.find("," + std::to_string(static_cast<int>(a)) + ",") != std::string::npos;
  };
  EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_PASTE)) << menus[1];
  EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)) << menus[1];
  for (auto a : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                 WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
                 WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    EXPECT_FALSE(has(a)) << menus[1];
  }
}

// The tray as a desktop's tray host sees it: the indicator's menu over D-Bus.
class TrayMenu {
 public:
  TrayMenu() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~TrayMenu() {
    if (bus_) g_object_unref(bus_);
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus_, "com.ostrelvane.tamsolix", path, interface, method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return r;
  }

  // (id, label) of each item, in menu order.
  std::vector<std::pair<int, std::string>> items() {
    std::vector<std::pair<int, std::string>> out;
    GVariant* r = call(kMenu, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* item = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(item, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(item, 1);
      const char* label = nullptr;
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label ? label : "");
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  void click(int id) {
    GVariant* r = call(kMenu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }

  std::string item_property(const char* name) {
    GVariant* r = call(kItem, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return {};
    GVariant* boxed = g_variant_get_child_value(r, 0);
    GVariant* v = g_variant_get_variant(boxed);
    std::string out =
        g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    g_variant_unref(boxed);
    g_variant_unref(r);
    return out;
  }

 private:
  static constexpr const char* kItem = "/org/ayatana/NotificationItem/tamsolix";
  static constexpr const char* kMenu = "/org/ayatana/NotificationItem/tamsolix/Menu";
  GDBusConnection* bus_ = nullptr;
};

TEST_F(RealWindow, TheTrayMenuOpensTheWindowAndQuitEndsWithZero) {
  Program p(dir_, "trace", {"--minimized"}, env());
  ASSERT_TRUE(p.wait_for("tray-built")) << p.trace();
  ASSERT_TRUE(p.wait_for("started")) << p.trace();
  TrayMenu tray;
  EXPECT_EQ(tray.item_property("Title"), "Tamsolix");
  EXPECT_EQ(tray.item_property("Status"), "Active");
  EXPECT_TRUE(std::filesystem::exists(tray.item_property("IconName")));
  auto items = tray.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Open Tamsolix");
  EXPECT_EQ(items[1].second, "Quit Tamsolix");

  EXPECT_EQ(p.trace().find("window-shown"), std::string::npos);
  tray.click(items[0].first);
  EXPECT_TRUE(p.wait_for("window-shown")) << p.trace();
  EXPECT_TRUE(p.wait_for("answer core_info ok")) << p.trace();

  tray.click(items[1].first);
  EXPECT_EQ(p.wait_exit(kWait), 0) << p.trace();
  EXPECT_NE(p.trace().find("quit 0"), std::string::npos);
}

// A desktop session ends its programs with SIGTERM: the connection file must
// then say, as after Quit, that the connector no longer runs, or the bridge
// would send the key to whatever listens on the old port next.
TEST_F(RealWindow, SigtermEndsLikeQuitAndTheConnectionFileSaysStopped) {
  put_connector_on();
  auto file = data_dir() / "mcp.json";
  auto read_file = [&] {
    // Missing, or caught half written: not yet a file to judge.
    auto text = std::filesystem::exists(file) ? read_bytes(file) : std::string();
    Json json = Json::parse(text, nullptr, false);
    return json.is_object() ? json : Json::object();
  };
  struct Way {
    std::string name;
    std::function<void(Program&)> end;
    int exit_code;
  };
  const Way ways[] = {
      {"quit",
       [](Program&) {
         TrayMenu tray;
         auto items = tray.items();
         ASSERT_EQ(items.size(), 2u);
         tray.click(items[1].first);
       },
       0},
      {"sigterm", [](Program& p) { kill(p.pid(), SIGTERM); }, 128 + SIGTERM},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Program p(dir_, "trace-" + way.name, {"--minimized"}, env());
    ASSERT_TRUE(p.wait_for("tray-built")) << p.trace();
    auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end && read_file().value("running", false) != true)
      std::this_thread::sleep_for(100ms);
    Json running = read_file();
    ASSERT_EQ(running.value("running", false), true) << running.dump();

    way.end(p);
    EXPECT_EQ(p.wait_exit(kWait), way.exit_code) << p.trace();
    EXPECT_NE(p.trace().find(way.name), std::string::npos) << p.trace();
    Json stopped = read_file();
    EXPECT_EQ(stopped, Json::object({{"key", running["key"]}, {"port", 0}, {"running", false}}));
  }
}

TEST_F(RealWindow, AStartThatCannotFindItsDataFolderFails) {
  auto e = env();
  e["HOME"] = "";
  e["XDG_DATA_HOME"] = "relative/data";
  Program p(dir_, "trace", {}, e);
  EXPECT_EQ(p.wait_exit(kWait), 101);
  EXPECT_NE(p.error_output().find("Tamsolix failed to start"), std::string::npos)
      << p.error_output();
  EXPECT_EQ(p.trace().find("started"), std::string::npos);
}

// What the page scripts below share: `post` a report to the trace, and find
// a `button` by its text.
constexpr const char* kPageHelpersJs = R"js(
  const h = window.webkit.messageHandlers.tamsolix;
  const post = (text) => h.postMessage({cmd: 'test:' + text, args: {}}).catch(() => {});
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
)js";

// A page script that waits for the main page's element that the page
// expression `find` gives, brings it into view (unless `into_view` is false:
// the page stays where it is) and reports its centre as "call test:<what> X Y".
std::string report_element_js(const std::string& find, const std::string& what,
                              bool into_view = true) {
  std::string names = "const find = () => " + find + ", what = " + Json(what).dump() +
                      ", intoView = " + (into_view ? "true" : "false") + ";";
  return kPageHelpersJs + names + R"js(
    // The other sections fill in around it: report once the button has kept
    // its place for ten looks a tenth of a second apart, and again whenever
    // it settles somewhere else. Each look is made in a frame, so only a
    // place the window has shown is reported: on a busy machine WebKit
    // paints a window opened again seconds after its layout.
    const until = Date.now() + 120000;
    let last = '', still = 0, reported = '';
    const report = () => requestAnimationFrame(() => {
      const b = find();
      if (b) {
        if (!reported && intoView) b.scrollIntoView({block: 'center'});
        const r = b.getBoundingClientRect();
        const at = Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);
        still = at === last ? still + 1 : 0;
        last = at;
        if (still >= 10 && at !== reported) {
          reported = at;
          post(what + ' ' + at);
        }
      }
      if (Date.now() < until) setTimeout(report, 100);
    });
    report();
  )js";
}

// The same for the main page's button `label`.
std::string report_button_js(const std::string& label, const std::string& what) {
  return report_element_js("button(" + Json(label).dump() + ")", what);
}

// The trace's lines from the page script, and the page's process ending under
// it, for a failure's message.
std::string page_reports(const std::string& trace) {
  std::istringstream lines(trace);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("test:") != std::string::npos || line.find("script-dialog") != std::string::npos ||
        line.find("web-process-ended") != std::string::npos)
      out += line + "\n";
  }
  return out;
}

// What the X clipboard holds, read as any other program on the desktop would.
std::string clipboard_text() {
  static bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) return "(no display)";
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST_F(RealWindow, CopyingTheSetUpCommandPutsTheRealKeyOnTheDesktopClipboard) {
  put_connector_on();
  Program p(dir_, "trace", {}, env(report_button_js("Copy command", "copy-at") + R"js(
    const watch = () => {
      if (button('Copied')) post('copied');
      else setTimeout(watch, 50);
    };
    watch();
    document.addEventListener('click', (e) => post('clicked ' + e.target.textContent), true);
  )js"));
  ASSERT_TRUE(p.wait_for("call test:copy-at")) << page_reports(p.trace());
  // A real click: the page may write to the clipboard only from one. A slow
  // start may still move the button after a click missed it, so each try
  // aims at its latest place.
  bool copied = false;
  for (int attempt = 0; attempt < 5 && !copied; ++attempt) {
    std::string t = p.trace();
    auto at = numbers_after(t, "call test:copy-at", t.rfind("call test:copy-at"));
    ASSERT_EQ(at.size(), 2u) << page_reports(t);
    ASSERT_TRUE(left_click_in_window("Tamsolix", at[0], at[1]));
    copied = p.wait_for("call test:copied", 15s);
  }
  ASSERT_TRUE(copied) << page_reports(p.trace());

  Json file = Json::parse(read_bytes(data_dir() / "mcp.json"));
  std::string key = file["key"].get<std::string>();
  std::string url = "http://127.0.0.1:" + std::to_string(file["port"].get<int>()) + "/mcp";
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(clipboard_text(), "claude mcp add --transport http tamsolix " + url +
                                  " --header \"Authorization: Bearer " + key + "\"");
}

TEST_F(RealWindow, NewKeyAsksInTheViewsConfirmDialogAndOnlyYesMakesOne) {
  put_connector_on();
  // The click opens the page's confirm dialog; the script goes on once the
  // dialog has been answered, and clicks again.
  Program p(dir_, "trace", {}, env(kPageHelpersJs + std::string(R"js(
    let asked = 0;
    const ask = () => {
      const b = button('New key');
      if (!b) return setTimeout(ask, 100);
      b.click();
      post('dialog-answered ' + (++asked));
      if (asked < 2) setTimeout(ask, 300);
    };
    ask();
  )js")));
  const std::string question = "script-dialog " + std::to_string(WEBKIT_SCRIPT_DIALOG_CONFIRM) +
                               " Make a new key? Assistants set up with the old one stop working "
                               "until you set them up again.";
  ASSERT_TRUE(p.wait_for(question)) << p.trace();

  // Escape says no: nothing is asked of the back end.
  auto answer = [&](KeySym key, const std::string& until) {
    auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end && p.trace().find(until) == std::string::npos) {
      press_key_in_window("Tamsolix", key);
      std::this_thread::sleep_for(500ms);
    }
    return p.trace().find(until) != std::string::npos;
  };
  ASSERT_TRUE(answer(XK_Escape, "call test:dialog-answered 1")) << p.trace();
  EXPECT_EQ(p.trace().find("call mcp_new_key"), std::string::npos) << p.trace();

  // Asked again; Return takes the dialog's default, OK.
  ASSERT_TRUE(p.wait_for_after("call test:dialog-answered 1", question)) << p.trace();
  ASSERT_TRUE(answer(XK_Return, "call test:dialog-answered 2")) << p.trace();
  EXPECT_TRUE(p.wait_for("answer mcp_new_key ok")) << page_reports(p.trace());
}

// The lines of the trace from `from` on that hold `text`.
std::vector<std::string> trace_lines(const std::string& trace, const std::string& text,
                                     std::size_t from = 0) {
  std::vector<std::string> out;
  std::istringstream lines(trace.substr(std::min(from, trace.size())));
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// Six pending mails of inbox triage, gus's (#6) the newest, on top.
constexpr const char* kSixMails =
    "INSERT OR IGNORE INTO jobs(id) VALUES ('inbox-triage');"
    "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body) VALUES "
    "(1, 'inbox-triage', 'email', 'dora@example.org', 'Re: Invoice', 'Hello Dora'),"
    "(2, 'inbox-triage', 'email', 'emil@example.org', 'Re: Meeting', 'Hello Emil'),"
    "(3, 'inbox-triage', 'email', 'fritz@example.org', 'Re: Offer', 'Hello Fritz'),"
    "(4, 'inbox-triage', 'email', 'bruno@example.org', 'Re: Your order', 'Hello Bruno'),"
    "(5, 'inbox-triage', 'email', 'anna@example.org', 'Re: Question', 'Hello Anna'),"
    "(6, 'inbox-triage', 'email', 'gus@example.org', 'Re: Hello', 'Hello Gus');";

// Six pending mails; the pointer rests on a button while the page changes
// around it: a job adds a newer item, the one above is sent from the phone,
// an assistant's ask shows above the list or is withdrawn at the page's top,
// the owner's own "Skipped." line above has had its moment; or the pointer
// rests on a job's "Run now" below the list while new items come. Nothing
// moves under the pointer, and the click does what the owner aimed at. Or
// the owner wheels down the list and rests the pointer on a lower card's
// button, and WebKit's page process ends: the program loads the page again,
// at its top, where another card's button lies under the pointer; the click
// without a move decides nothing and names that card (without the process
// ending, the same click decides the card aimed at).
TEST_F(RealWindow, AReloadMovesNoCardUnderThePointerAndTheClickDecidesTheAimedItem) {
  enum class Kind { kSql, kAsk, kAskWithdrawn, kOwnLine, kWheeled, kWheeledProcessEnded };
  struct Change {
    const char* name;
    Kind kind;
    const char* sql;
    // The page expression of the button the pointer rests on, and whether
    // the page is brought to it (else it stays at its top).
    const char* aim;
    bool into_view;
    // What the click hits, and the items the window decided in the end.
    const char* clicked;
    const char* decided;
    // Run before the start (fewer items), and the window's height (0: as it opens).
    const char* before_sql = "";
    int height = 0;
  };
  const char* bruno = R"(document.querySelector('[data-place="item-4"] button.primary'))";
  const char* gus = R"(document.querySelector('[data-place="item-6"] button.primary'))";
  const char* run_now = "button('Run now')";
  const char* two_new =
      "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body) VALUES "
      "(7, 'inbox-triage', 'email', 'carla@example.org', 'Re: Delivery', 'Hello Carla'),"
      "(8, 'inbox-triage', 'email', 'cust2@example.org', 'Re: Refund', 'Hello')";
  const Change changes[] = {
      {"an assistant's ask shows above the list", Kind::kAsk, "", bruno, true,
       "item-4 Approve and send", "4"},
      {"a job adds a newer item", Kind::kSql,
       "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body) VALUES "
       "(7, 'inbox-triage', 'email', 'carla@example.org', 'Re: Delivery', 'Hello Carla')",
       bruno, true, "item-4 Approve and send", "4"},
      {"the item above is sent from the phone", Kind::kSql,
       "UPDATE approvals SET status = 'sent', decided_via = 'phone', "
       "decided_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = 5",
       bruno, true, "item-4 Approve and send", "4"},
      {"the owner's own line above has had its moment", Kind::kOwnLine, "", bruno, true,
       "item-4 Approve and send", "4,5"},
      {"an ask is withdrawn at the page's top", Kind::kAskWithdrawn, "", gus, false,
       "item-6 Approve and send", "6"},
      {"the pointer rests on \"Run now\" below the list while items come", Kind::kSql, two_new,
       run_now, true, "none Run now", ""},
      // With one item, and a window tall enough to show "Run now" with the
      // page at its top, where no scrolling by the browser makes up for it.
      {"the pointer rests on \"Run now\" at the page's top while items come", Kind::kSql, two_new,
       run_now, false, "none Run now", "", "DELETE FROM approvals WHERE id < 6", 1000},
      // The card clicked and the one decided are found once the wheel has
      // brought a card's button to a place that another's takes at the top.
      {"the owner wheels down the list and clicks", Kind::kWheeled, "", "null", false, "", ""},
      {"the owner wheels down the list, the page's process ends, and the owner clicks",
       Kind::kWheeledProcessEnded, "", "null", false, "", ""},
  };
  // The items the window decided, in order of their ids.
  auto decided_items = [&] {
    auto db = store::open_database(data_dir() / "tamsolix.db");
    if (!db) return "(" + db.error() + ")";
    auto st = db->prepare(
        "SELECT ifnull(group_concat(id), '') FROM (SELECT id FROM approvals WHERE error IS NOT "
        "NULL OR (status <> 'pending' AND decided_via = 'app') ORDER BY id)");
    return st && *st->step() ? st->text(0) : std::string("(no answer)");
  };
  int round = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    {
      auto db = store::open_database(data_dir() / "tamsolix.db");
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE(store::put_setting(*db, "wizard.done", "1"));
      ASSERT_TRUE(store::put_setting(*db, "mcp.mode", "ask"));
      ASSERT_TRUE(db->exec(kSixMails));
      ASSERT_TRUE(db->exec(change.before_sql));
    }
    Program p(dir_, "trace-" + std::to_string(++round), {},
              env(report_element_js(change.aim, "aim", change.into_view) + R"js(
      const changed = {};
      let askShown = false, skipFor = '';
      const watch = () => {
        // The change has come: the new item shows or waits, anna's card is no
        // longer there (her line may keep its place), or the ask shows, or
        // the ask that showed has gone (its place may stay).
        const b = find();
        const waiting = document.querySelector('.new-items');
        const ask = document.querySelector('.card.ask button');
        if (ask && !askShown) {
          askShown = true;
          post('ask-shown');
          if (b) post('changed ask-came');
        }
        // Anna's Skip, read only once the aimed button is reported still
        // (the page has been brought to it), and again with each new report.
        const skip = document.querySelector('[data-place="item-5"] .row button:last-child');
        if (skip && reported && skipFor !== reported && skip.textContent === 'Skip') {
          skipFor = reported;
          const r = skip.getBoundingClientRect();
          post('skip-at ' + Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2));
        }
        const items = b && ((waiting && waiting.style.visibility !== 'hidden') ||
          document.querySelector('[data-place="item-7"]') || !document.querySelector('[data-place="item-5"] button'));
        for (const [reason, now] of [['items', items], ['ask-went', b && askShown && !ask]]) {
          if (now && !changed[reason]) {
            changed[reason] = true;
            post('changed ' + reason);
          }
        }
        if (Date.now() < until) setTimeout(watch, 100);
      };
      watch();
      document.addEventListener('click', (e) => {
        const place = e.target.closest('[data-place]')?.dataset.place ?? 'none';
        post('clicked ' + place + ' ' + e.target.textContent);
      }, true);
      // Where the scroll comes to rest: a point where a card's "Approve and
      // send" lies now and another card's lies with the page at its top.
      let rested = 0, stillFor = 0, lastY = -1, note = '', cardsShown = false;
      const pairAt = (s) => {
        const buttons = [...document.querySelectorAll('.approval-list button.primary')].map((b) =>
          ({ id: b.closest('[data-place]').dataset.place, r: b.getBoundingClientRect() }));
        for (const x of buttons) for (const y of buttons) {
          const top = Math.max(x.r.top, y.r.top + s) + 4, bottom = Math.min(x.r.bottom, y.r.bottom + s) - 4;
          if (x !== y && bottom - top >= 2 && top > 0 && bottom < innerHeight)
            return x.id + ' ' + y.id + ' ' + Math.round(x.r.left + x.r.width / 2) + ' ' + Math.round((top + bottom) / 2);
        }
        return 'none';
      };
      const rest = () => {
        const y = window.scrollY;
        stillFor = y === lastY ? stillFor + 1 : 0;
        lastY = y;
        if (y > 0 && stillFor === 10 && y !== rested) {
          rested = y;
          post('rest ' + y + ' ' + pairAt(y));
        }
        const shown = document.querySelector('.aim-note')?.textContent ?? '';
        if (shown && shown !== note) post('note ' + shown);
        note = shown;
        if (!cardsShown && document.querySelectorAll('.approval-list button.primary').length === 6) {
          cardsShown = true;
          post('cards-shown');
        }
        if (Date.now() < until) setTimeout(rest, 100);
      };
      rest();
    )js"));
    auto move_to = [](int px, int py) {
      with_windows_titled("Tamsolix", [&](Display* display, Window w) {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XTestFakeMotionEvent(display, -1, x + px, y + py, 0);
      });
    };
    // The assistant's request waits for the owner's answer: it stays open
    // until the program ends, which answers it as not allowed, or until it
    // is closed here, which withdraws the ask.
    std::optional<mcp::testing::RawClient> asking;
    auto ask = [&] {
      // The connector's start task writes its file once the server listens.
      Json file;
      for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
        std::string text = read_bytes(data_dir() / "mcp.json");
        if (!text.empty()) file = Json::parse(text);
        if (file.is_object() && file["running"] == Json(true)) break;
        std::this_thread::sleep_for(200ms);
      }
      ASSERT_TRUE(file.is_object() && file["running"] == Json(true)) << file.dump();
      auto port = static_cast<std::uint16_t>(file["port"].get<int>());
      auto post = [&](mcp::testing::RawClient& c, const std::string& session, const std::string& body) {
        return c.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nAuthorization: Bearer " + file["key"].get<std::string>() +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" +
                      (session.empty() ? "" : "mcp-session-id: " + session + "\r\n") +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      };
      mcp::testing::RawClient hello(port);
      ASSERT_TRUE(post(hello, "",
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"Claude","version":"1"}}})"));
      auto r = hello.read_response();
      ASSERT_TRUE(r && r->header("mcp-session-id")) << (r ? r->body : "no answer");
      asking.emplace(port);
      ASSERT_TRUE(post(*asking, *r->header("mcp-session-id"),
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"run_job","arguments":{"job":"ai-check","dry_run":false}}})"));
    };
    // No window manager here: the window takes the height it is given.
    if (change.height > 0) {
      bool sized = false;
      auto ignore = [](Display*, XErrorEvent*) { return 0; };
      auto before = XSetErrorHandler(ignore);
      for (auto end = std::chrono::steady_clock::now() + kWait; !sized && std::chrono::steady_clock::now() < end;) {
        with_windows_titled("Tamsolix", [&](Display* display, Window w) {
          XWindowAttributes attrs;
          if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable) return;
          if (attrs.height != change.height) XResizeWindow(display, w, attrs.width, change.height);
          else sized = true;
        });
        if (!sized) std::this_thread::sleep_for(200ms);
      }
      XSetErrorHandler(before);
      ASSERT_TRUE(sized);
    }
    if (change.kind == Kind::kWheeled || change.kind == Kind::kWheeledProcessEnded) {
      ASSERT_TRUE(p.wait_for("call test:cards-shown")) << page_reports(p.trace());
      // Over the list, the wheel turned a notch at a time until the scroll
      // rests where a card's button lies on a place that another's takes
      // with the page at its top; the pointer comes to rest there.
      move_to(500, 400);
      std::vector<std::string> pair;  // the card aimed at, the one at the top, x, y
      for (int notch = 0; notch < 20 && pair.empty(); ++notch) {
        std::size_t from = p.trace().size();
        ASSERT_TRUE(press_where_the_pointer_rests(5));
        for (auto end = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < end;) {
          auto rests = trace_lines(p.trace(), "call test:rest ", from);
          if (!rests.empty()) {
            std::istringstream words(
                rests.back().substr(rests.back().find("call test:rest ") + 15));
            std::string scrolled;
            words >> scrolled;
            for (std::string w; words >> w;) pair.push_back(w);
            if (pair.size() != 4) pair.clear();
            break;
          }
          std::this_thread::sleep_for(100ms);
        }
      }
      ASSERT_EQ(pair.size(), 4u) << page_reports(p.trace());
      move_to(std::stoi(pair[2]), std::stoi(pair[3]));
      std::this_thread::sleep_for(1s);
      const bool ended = change.kind == Kind::kWheeledProcessEnded;
      std::size_t before = p.trace().size();
      if (ended) {
        pid_t web = child_named(p.pid(), "WebKitWebProcess");
        ASSERT_GT(web, 0);
        kill(web, SIGKILL);
        ASSERT_TRUE(p.wait_for_after("web-process-ended reloading", "call test:cards-shown"))
            << page_reports(p.trace());
        std::this_thread::sleep_for(2s);
      }
      ASSERT_TRUE(press_where_the_pointer_rests(1));
      // Aimed at the lower card; once the page has loaded again, the top one lies there.
      const std::string& hit = ended ? pair[1] : pair[0];
      const std::string id = hit.substr(hit.find('-') + 1);
      ASSERT_TRUE(p.wait_for_after("call test:rest ", "call test:clicked " + hit))
          << page_reports(p.trace());
      if (ended) {
        EXPECT_TRUE(
            p.wait_for_after("web-process-ended", "(#" + id + "). Click again to send it.", 5s))
            << page_reports(p.trace());
        std::this_thread::sleep_for(1s);
        std::string t = p.trace();
        EXPECT_EQ(t.find("call approvals_decide", before), std::string::npos) << page_reports(t);
        EXPECT_EQ(decided_items(), "") << page_reports(t);
      } else {
        ASSERT_TRUE(p.wait_for("answer approvals_decide")) << page_reports(p.trace());
        EXPECT_EQ(decided_items(), id) << page_reports(p.trace());
      }
      continue;
    }
    // The ask to withdraw is on the page before the owner aims.
    if (change.kind == Kind::kAskWithdrawn) {
      ask();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(p.wait_for("call test:ask-shown")) << page_reports(p.trace());
    }
    ASSERT_TRUE(p.wait_for("call test:aim ")) << page_reports(p.trace());
    // Settled for a while: the last place reported is where the button rests.
    std::this_thread::sleep_for(2s);
    std::string t = p.trace();
    if (change.kind == Kind::kOwnLine) {
      // Anna's card, above bruno's, skipped with a click: its line stands.
      // Her Skip is where it was when the aim was last reported still.
      ASSERT_TRUE(p.wait_for_after("call test:aim ", "call test:skip-at")) << page_reports(p.trace());
      t = p.trace();
      auto skip = numbers_after(t, "call test:skip-at", t.rfind("call test:skip-at"));
      ASSERT_EQ(skip.size(), 2u) << page_reports(t);
      move_to(skip[0], skip[1]);
      ASSERT_TRUE(left_click_in_window("Tamsolix", skip[0], skip[1]));
      ASSERT_TRUE(p.wait_for("answer approvals_decide")) << page_reports(p.trace());
    }
    t = p.trace();
    auto aim = numbers_after(t, "call test:aim", t.rfind("call test:aim"));
    ASSERT_EQ(aim.size(), 2u) << page_reports(t);
    move_to(aim[0], aim[1]);
    if (change.kind == Kind::kAsk) {
      ask();
      if (HasFatalFailure()) return;
    } else if (change.kind == Kind::kAskWithdrawn) {
      std::this_thread::sleep_for(1s);
      asking.reset();
    } else if (change.kind == Kind::kSql) {
      auto db = store::open_database(data_dir() / "tamsolix.db");
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE(db->exec(change.sql));
    }
    // The page reloads every 10 seconds; the asks every 3; an own line has
    // its moment for 4.
    const char* reason = change.kind == Kind::kAsk            ? "call test:changed ask-came"
                         : change.kind == Kind::kAskWithdrawn ? "call test:changed ask-went"
                                                              : "call test:changed items";
    ASSERT_TRUE(p.wait_for(reason, 60s)) << page_reports(p.trace());
    std::this_thread::sleep_for(change.kind == Kind::kOwnLine ? 6s : 1s);
    t = p.trace();
    EXPECT_EQ(t.rfind("call test:aim"), t.find("call test:aim " + std::to_string(aim[0]) + " " +
                                                std::to_string(aim[1])))
        << "the button moved\n"
        << page_reports(t);
    ASSERT_TRUE(left_click_in_window("Tamsolix", aim[0], aim[1]));
    std::string clicked = std::string("call test:clicked ") + change.clicked;
    ASSERT_TRUE(p.wait_for_after(reason, "call test:clicked ")) << page_reports(p.trace());
    EXPECT_TRUE(p.wait_for_after(reason, clicked, 5s)) << page_reports(p.trace());
    if (std::string_view(change.decided).empty()) {
      EXPECT_TRUE(p.wait_for("answer job_run_now")) << page_reports(p.trace());
    } else {
      ASSERT_TRUE(p.wait_for_after(reason, "answer approvals_decide"))
          << page_reports(p.trace());
    }
    // Only the aimed item was decided (with no mailbox here its send fails
    // and it is back to pending with the reason); the others are untouched.
    EXPECT_EQ(decided_items(), change.decided) << page_reports(p.trace());
  }
}

// A GNOME Keyring on the case's own session bus, from an unencrypted keyring
// file marked as the default (as tests/peers/keyring_session.sh makes one):
// the program finds its mailbox password there.
class CaseKeyring {
 public:
  explicit CaseKeyring(const std::filesystem::path& dir) {
    auto keyrings = dir / "share" / "keyrings";
    std::filesystem::create_directories(keyrings);
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::ofstream(keyrings / "login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n";
    std::ofstream(keyrings / "default") << "login";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* own : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR="})
        if (kv.starts_with(own)) kv.clear();
      if (!kv.empty()) env_text.push_back(kv);
    }
    env_text.push_back("HOME=" + dir.string());
    env_text.push_back("XDG_DATA_HOME=" + (dir / "share").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    std::vector<char*> envp;
    for (auto& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (dir / "daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CaseKeyring() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  CaseKeyring(const CaseKeyring&) = delete;
  CaseKeyring& operator=(const CaseKeyring&) = delete;

  // Whether the keyring answers on the bus.
  bool ready() const {
    for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
      if (pid_ > 0 && store::Keychain("tamsolix-window-test").get_secret("probe").ok()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// Twelve mails, decided from the keys alone while the pointer rests in the
// page's margin: Tab to the first card's "Approve and send", then Enter once
// the focus stands on the next card's, at once or after reading the card.
// WebKitGTK sends a pointer move at the unchanged place after each scroll the
// focus moves make; the owner stays at the list all the same, so no "Sent to
// …" line gives up its place while the keys are in use, and each card that
// Enter decides has its button wholly inside the window, give or take a
// pixel. An Enter on a button scrolled out of view brings it back,
// says so and decides nothing; no other Enter is refused.
void RealWindow::decide_twelve_from_keys(const KeysOwner& owner) {
  CaseKeyring keyring(dir_ / "keyring");
  ASSERT_TRUE(keyring.ready()) << read_bytes(dir_ / "keyring" / "daemon.log");
  peers::SmtpPeer smtp;
  peers::DovecotPeer dovecot;
  // Cards taller than a third of the window: each focus move scrolls.
  std::string body = "Hello,";
  for (int line = 1; line <= 9; ++line) body += "\nline " + std::to_string(line) + " of the reply";
  std::string rows;
  for (int id = 1; id <= 12; ++id) {
    rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(id) +
            ", 'inbox-triage', 'email', 'person" + std::to_string(id) + "@example.org', 'Re: " +
            std::to_string(id) + "', '" + body + "')";
  }
  ASSERT_NO_FATAL_FAILURE(put_mailbox(
      dovecot.port(), smtp.port(),
      "INSERT OR IGNORE INTO jobs(id) VALUES ('inbox-triage');"
      "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body) VALUES " + rows));
  auto e = env(kPageHelpersJs + std::string(R"js(
    const root = document.documentElement;
    const inView = (e) => {
      const r = e.getBoundingClientRect();
      return r.top >= -1 && r.left >= -1 && r.bottom <= root.clientHeight + 1 && r.right <= root.clientWidth + 1;
    };
    const name = (e) => (e.closest('[data-place]')?.dataset.place ?? e.tagName) + ':' +
      (e.tagName === 'BUTTON' ? e.textContent : '') + ' ' + (inView(e) ? 'in' : 'out');
    document.addEventListener('focusin', (e) => post('focus ' + name(e.target)), true);
    document.addEventListener('click', (e) => {
      if (e.target.closest('[data-place]')) post('click ' + name(e.target) + ' ' + e.detail);
    }, true);
    // A line (a place without buttons) that leaves the list; a note that
    // shows; the focused button leaving the window; where the page's scroll
    // comes to rest.
    let lines = new Set(), note = '', scrolled = window.scrollY, stillFor = 0, focusOut = false;
    const watch = () => {
      const f = document.activeElement;
      const out = f?.tagName === 'BUTTON' && !inView(f);
      if (out && !focusOut) post('focus-out ' + name(f));
      focusOut = out;
      stillFor = window.scrollY === scrolled ? stillFor + 1 : 0;
      if (stillFor === 0) scrolled = window.scrollY;
      if (stillFor === 10) post('scroll-rest ' + scrolled);
      const now = new Set([...document.querySelectorAll('.approval-list > [data-place]')]
        .filter((e) => !e.querySelector('button')).map((e) => e.dataset.place));
      for (const place of lines) if (!now.has(place)) post('line-gone ' + place);
      lines = now;
      const shown = document.querySelector('.aim-note')?.textContent ?? '';
      if (shown && shown !== note) post('note ' + shown);
      note = shown;
      setTimeout(watch, 50);
    };
    watch();
    const ready = () => {
      if (document.querySelectorAll('.approval-list button.primary').length === 12) post('ready');
      else setTimeout(ready, 100);
    };
    ready();
  )js"));
  if (*owner.text_scale) e["GDK_DPI_SCALE"] = owner.text_scale;
  Program p(dir_, "trace", {}, e);
  ASSERT_TRUE(p.wait_for("call test:ready")) << page_reports(p.trace());
  // The pointer comes to rest in the page's margin, left of the list.
  with_windows_titled("Tamsolix", [&](Display* display, Window w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x + 20, y + 350, 0);
  });
  std::this_thread::sleep_for(1s);

  // Waits for the focus to land after `from` in the trace; the report, or "".
  auto landed = [&](std::size_t from, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto seen = trace_lines(p.trace(), "call test:focus ", from);
      if (!seen.empty()) return seen.back();
      std::this_thread::sleep_for(20ms);
    }
    return std::string();
  };
  std::string focus;
  for (int tab = 0; tab < 30 && focus.find("item-12:Approve and send") == std::string::npos; ++tab) {
    std::size_t from = p.trace().size();
    ASSERT_TRUE(press_key_in_window("Tamsolix", XK_Tab));
    focus = landed(from, 10s);
  }
  ASSERT_NE(focus.find("item-12:Approve and send"), std::string::npos) << page_reports(p.trace());

  // What the page reports of each Enter, in order.
  std::vector<std::string> enters;
  for (int id = 12; id >= 1; --id) {
    SCOPED_TRACE("card " + std::to_string(id));
    const std::string button = "item-" + std::to_string(id) + ":Approve and send ";
    if (std::ranges::find(owner.slow, id) != owner.slow.end()) std::this_thread::sleep_for(3500ms);
    if (id == owner.scrolled_back) {
      // Return once the page has taken the focused button out of the window
      // and come to rest: on a busy machine its scrolling takes its time.
      std::size_t before = p.trace().size();
      ASSERT_TRUE(press_key_in_window("Tamsolix", XK_Page_Up));
      auto rested = [&] {
        std::string t = p.trace();
        auto out = t.find("call test:focus-out ", before);
        return out != std::string::npos &&
               t.find("call test:scroll-rest ", out) != std::string::npos;
      };
      for (auto end = std::chrono::steady_clock::now() + 30s;
           std::chrono::steady_clock::now() < end && !rested();)
        std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(rested()) << page_reports(p.trace());
      ASSERT_TRUE(press_key_in_window("Tamsolix", XK_Return));
      enters.push_back(button + "out 0");
      std::this_thread::sleep_for(1s);
    }
    bool slow_send = std::ranges::find(owner.slow_sends, id) != owner.slow_sends.end();
    smtp.set_control(slow_send ? Json{{"data_delay", 4.0}} : Json::object());
    std::size_t from = p.trace().size();
    ASSERT_TRUE(press_key_in_window("Tamsolix", XK_Return));
    enters.push_back(button + "in 0");
    if (id == 1) break;
    // The send, then the line's moment (4 s), and the focus goes on to the
    // next card.
    std::string next = "focus item-" + std::to_string(id - 1) + ":Approve and send";
    for (auto end = std::chrono::steady_clock::now() + 40s;
         std::chrono::steady_clock::now() < end && p.trace().find(next, from) == std::string::npos;)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(p.trace().find(next, from), std::string::npos) << page_reports(p.trace());
  }
  for (auto end = std::chrono::steady_clock::now() + kWait;
       std::chrono::steady_clock::now() < end &&
       trace_lines(p.trace(), "answer approvals_decide ok").size() < 12;)
    std::this_thread::sleep_for(100ms);
  std::string t = p.trace();
  EXPECT_EQ(trace_lines(t, "answer approvals_decide ok").size(), 12u) << page_reports(t);

  // Each Enter decided the card it stood on, its button wholly in the window;
  // the one on a button out of view decided nothing, and said so.
  auto clicks = trace_lines(t, "call test:click ");
  ASSERT_EQ(clicks.size(), enters.size()) << page_reports(t);
  for (std::size_t n = 0; n < enters.size(); ++n)
    EXPECT_NE(clicks[n].find(enters[n]), std::string::npos) << clicks[n];
  auto notes = trace_lines(t, "call test:note ");
  ASSERT_EQ(notes.size(), owner.scrolled_back ? 1u : 0u) << page_reports(t);
  if (owner.scrolled_back) {
    EXPECT_NE(notes[0].find("Now in view; press again."), std::string::npos) << notes[0];
  }
  // No line gave up its place while the keys were in use: up to the last answer.
  std::string until = t.substr(0, t.rfind("answer approvals_decide ok"));
  EXPECT_TRUE(trace_lines(until, "call test:line-gone").empty()) << page_reports(t);
  EXPECT_EQ(smtp.messages().size(), 12u);
  auto db = store::open_database(data_dir() / "tamsolix.db");
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare(
      "SELECT count(*) FROM approvals WHERE status = 'sent' AND decided_via = 'app'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 12);
}

// At once, or reading a few cards for 3.5 s (longer than a list waits for an
// owner who left), at one of them scrolling back a page first, and two of
// them slow to send: the focus falls to the page while a card sends.
TEST_F(RealWindow, KeysAloneDecideTwelveCardsEachInViewWhileThePointerRestsInTheMargin) {
  decide_twelve_from_keys({"", {10, 7, 4}, 7, {11, 5}});
}

// At a text scale of 1.25 WebKitGTK zooms the page and scrolls to whole
// screen pixels, so a button brought into view may stop a fraction of a pixel
// past the window's foot: it is in view all the same, and its first Enter
// decides it.
TEST_F(RealWindow, KeysAtATextScaleOfOneAndAQuarterDecideEachCardWithTheFirstEnter) {
  decide_twelve_from_keys({"1.25", {}, 0, {8}});
}

// Where the window titled `title` lies on the screen, once it is shown.
std::optional<std::pair<int, int>> window_origin(const char* title) {
  std::optional<std::pair<int, int>> at;
  with_windows_titled(title, [&](Display* display, Window w) {
    XWindowAttributes attrs;
    if (at || !XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable) return;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    at = std::pair(x, y);
  });
  return at;
}

// The window closed to the tray while the pointer rests on a card's button,
// and opened again: the new page comes up under the resting pointer and sees
// no pointer move. The button was laid out before the owner could have aimed
// and has not moved since, so the click decides it. A job that adds an item
// meanwhile moves nothing under that pointer: the shown window counts as the
// owner at the list, so the new item waits behind "1 new item: show", and
// no mail goes to it.
TEST_F(RealWindow, AWindowOpenedUnderARestingPointerTakesTheClickOnTheButtonThere) {
  struct Case {
    const char* name;
    // The page expression of the button the pointer rests on.
    const char* aim;
    // Run while the window is open again, before the click ("" for none).
    const char* arrival;
    const char* clicked;
    // The items decided in the end, and where the mail went.
    const char* decided;
    std::vector<std::string> mailed;
  };
  const Case cases[] = {
      {"nothing changes", R"(document.querySelector('[data-place="item-5"] .row button:last-child'))",
       "", "item-5 Skip", "5", {}},
      {"a job adds an item of the same shape",
       R"(document.querySelector('[data-place="item-6"] button.primary'))",
       "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body) VALUES "
       "(7, 'inbox-triage', 'email', 'carla@example.org', 'Re: Delivery', 'Hello Carla')",
       "item-6 Approve and send", "6", {"gus@example.org"}},
  };
  CaseKeyring keyring(dir_ / "keyring");
  ASSERT_TRUE(keyring.ready()) << read_bytes(dir_ / "keyring" / "daemon.log");
  peers::DovecotPeer dovecot;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::SmtpPeer smtp;
    std::filesystem::remove_all(data_dir());
    ASSERT_NO_FATAL_FAILURE(put_mailbox(dovecot.port(), smtp.port(), kSixMails));
    const std::string trace = "trace-" + std::to_string(++round);
    Program p(dir_, trace, {"--minimized"}, env(report_element_js(c.aim, "aim", false) + R"js(
      let moves = 0;
      document.addEventListener('mousemove', () => moves++, true);
      document.addEventListener('click', (e) => {
        const place = e.target.closest('[data-place]')?.dataset.place ?? 'none';
        post('clicked ' + place + ' ' + e.target.textContent + ' after ' + moves + ' moves');
      }, true);
      // The new item has come: it waits, or it is laid out.
      const watch = () => {
        const waiting = document.querySelector('.new-items');
        if ((waiting && waiting.style.visibility !== 'hidden') || document.querySelector('[data-place="item-7"]'))
          post('arrived');
        else setTimeout(watch, 100);
      };
      watch();
    )js"));
    ASSERT_TRUE(p.wait_for("tray-built")) << p.trace();
    // Opened from the tray (a second start), looked at, closed again.
    auto open = [&](const std::string& name) {
      Program again(dir_, trace + "-" + name, {}, env());
      EXPECT_EQ(again.wait_exit(kWait), 0);
    };
    open("open-1");
    ASSERT_TRUE(p.wait_for("call test:aim ")) << page_reports(p.trace());
    std::this_thread::sleep_for(2s);
    std::string t = p.trace();
    auto aim = numbers_after(t, "call test:aim", t.rfind("call test:aim"));
    ASSERT_EQ(aim.size(), 2u) << page_reports(t);
    auto origin = window_origin("Tamsolix");
    ASSERT_TRUE(origin);
    ASSERT_TRUE(close_window_titled("Tamsolix"));
    ASSERT_TRUE(p.wait_for("window-closed")) << p.trace();
    // The pointer comes to rest where the button was, with no window there now.
    {
      Display* display = XOpenDisplay(nullptr);
      ASSERT_TRUE(display);
      XTestFakeMotionEvent(display, -1, origin->first + aim[0], origin->second + aim[1], 0);
      XFlush(display);
      XCloseDisplay(display);
    }
    std::this_thread::sleep_for(500ms);
    std::size_t closed = p.trace().size();
    open("open-2");
    ASSERT_TRUE(p.wait_for_after("window-closed", "call test:aim ")) << page_reports(p.trace());
    std::this_thread::sleep_for(2s);
    if (*c.arrival) {
      auto db = store::open_database(data_dir() / "tamsolix.db");
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE(db->exec(c.arrival));
      // The page reloads every 10 seconds.
      ASSERT_TRUE(p.wait_for_after("window-closed", "call test:arrived", 30s))
          << page_reports(p.trace());
      std::this_thread::sleep_for(1s);
    }
    t = p.trace();
    ASSERT_EQ(window_origin("Tamsolix"), origin);
    // Nothing moved under the pointer; the click tells what lies there if it did.
    EXPECT_EQ(numbers_after(t, "call test:aim", t.rfind("call test:aim")), aim) << page_reports(t);
    ASSERT_TRUE(press_where_the_pointer_rests(1));
    ASSERT_TRUE(p.wait_for_after("window-closed", "call test:clicked ")) << page_reports(p.trace());
    t = p.trace();
    EXPECT_NE(t.find(std::string("call test:clicked ") + c.clicked + " after 0 moves", closed),
              std::string::npos)
        << page_reports(t);
    EXPECT_TRUE(p.wait_for_after("window-closed", "answer approvals_decide ok"))
        << page_reports(p.trace());
    auto db = store::open_database(data_dir() / "tamsolix.db");
    ASSERT_TRUE(db) << db.error();
    auto st = db->prepare(
        "SELECT ifnull(group_concat(id), '') FROM (SELECT id FROM approvals WHERE status <> "
        "'pending' OR error IS NOT NULL ORDER BY id)");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), c.decided) << page_reports(p.trace());
    std::vector<std::string> mailed;
    for (const auto& m : smtp.messages())
      for (const auto& to : m.envelope["rcpt_tos"]) mailed.push_back(to.get<std::string>());
    EXPECT_EQ(mailed, c.mailed) << page_reports(p.trace());
  }
}

// The wizard with an AI role chosen, so its AI step lets a page script go on
// to Mail.
void put_ai_chosen(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  auto db = store::open_database(data_dir / "tamsolix.db");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(store::put_setting(*db, "ai.role.fast", R"({"connectionId":1,"model":"llama3.2"})"));
}

// A page script that, once the window is `width` x `height`, walks the
// wizard to its "Other (IMAP + SMTP)" form (Start, Next on the AI step, Add a
// mailbox, Other) and then calls the script's own `formReady()`, with the
// focus on the form's address field.
std::string walk_to_other_mail_form_js(int width, int height) {
  return kPageHelpersJs + std::string("const width = ") + std::to_string(width) +
         ", height = " + std::to_string(height) + ";" + R"js(
    const until = Date.now() + 120000;
    const steps = ['Start', 'Next', 'Add a mailbox', 'Other (IMAP + SMTP)'];
    let at = 0;
    const walk = () => {
      if (at < steps.length) {
        const b = button(steps[at]);
        // The window must have its test size before the form is laid out.
        if (b && !b.disabled && innerWidth === width && innerHeight === height) {
          b.click();
          at++;
        }
      } else if (document.activeElement?.getAttribute('autocomplete') === 'email') {
        return formReady();
      }
      if (Date.now() < until) setTimeout(walk, 100);
    };
    setTimeout(walk, 100);
  )js";
}

// Gives the shown window titled `title` the size `width` x `height`; with no
// window manager here, the window takes the size it is given. On failure
// `seen` names the windows found.
bool size_window_titled(const char* title, int width, int height, std::string& seen) {
  // WebKit's short-lived windows may go between listing and asking; Xlib's
  // own handler would end the test on such an error.
  auto ignore = [](Display*, XErrorEvent*) { return 0; };
  auto before = XSetErrorHandler(ignore);
  auto deadline = std::chrono::steady_clock::now() + kWait;
  bool sized = false;
  while (!sized && std::chrono::steady_clock::now() < deadline) {
    seen.clear();
    with_windows_titled(title, [&](Display* display, Window w) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, w, &attrs)) return;
      seen += std::to_string(attrs.width) + "x" + std::to_string(attrs.height) + " state " +
              std::to_string(attrs.map_state) + "; ";
      if (attrs.map_state != IsViewable) return;
      if (attrs.width != width || attrs.height != height) XResizeWindow(display, w, width, height);
      else sized = true;
    });
    if (!sized) std::this_thread::sleep_for(200ms);
  }
  XSetErrorHandler(before);
  return sized;
}

// Tabbing through the wizard's "Other (IMAP + SMTP)" form in a window of
// 800 x 600: each field that takes the focus lies wholly inside the step box.
// WebKit itself brings only a text field's caret line into view, which left
// seven of these fields cut by a few pixels at the box's foot.
TEST_F(RealWindow, EachFieldTabbedToInTheWizardLiesWhollyInsideTheStepBox) {
  put_ai_chosen(data_dir());
  Program p(dir_, "trace", {}, env(walk_to_other_mail_form_js(800, 600) + R"js(
    // Only the form's own stops count from here (a heading may take the
    // focus as a step opens): the address field first.
    const formReady = () => {
      ready = true;
      return report(document.activeElement).then(() => post('form-ready'));
    };
    // Each focus, once WebKit and the page have scrolled for it: whether the
    // element lies wholly inside the step box, or by how much it is cut.
    let n = 0, ready = false;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const report = async (el) => {
      const k = ++n;
      await frame();
      await frame();
      const box = document.querySelector('.wizard-scroll');
      const name = (el.getAttribute('aria-label') || el.closest('label')?.firstChild?.textContent || el.textContent || el.tagName).trim();
      if (!box || !box.contains(el)) return post('focused ' + k + ' outside ' + name);
      const b = box.getBoundingClientRect(), r = el.getBoundingClientRect();
      const inside = r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      post('focused ' + k + ' ' + (inside ? 'inside' : 'cut ' + Math.round(b.top - r.top) + ' ' + Math.round(r.bottom - b.bottom)) + ' ' + name);
    };
    document.addEventListener('focusin', (e) => {
      if (ready) report(e.target);
    });
  )js"));
  ASSERT_TRUE(p.wait_for("window-shown")) << p.trace();
  std::string seen;
  ASSERT_TRUE(size_window_titled("Tamsolix", 800, 600, seen))
      << "windows seen: " << seen << "\n" << p.trace();
  ASSERT_TRUE(p.wait_for("call test:form-ready")) << page_reports(p.trace());

  // Tab until the focus leaves the step box for the buttons below it.
  int fields = 0;
  for (int k = 1; k <= 30; ++k) {
    std::string mark = "call test:focused " + std::to_string(k) + " ";
    // The address field took the focus by itself: its report is the first.
    if (p.trace().find(mark) == std::string::npos) {
      ASSERT_TRUE(press_key_in_window("Tamsolix", XK_Tab));
    }
    ASSERT_TRUE(p.wait_for(mark, 30s)) << page_reports(p.trace());
    std::string t = p.trace();
    std::string line = t.substr(t.find(mark));
    line = line.substr(0, line.find('\n'));
    if (line.find(" outside ") != std::string::npos) break;
    EXPECT_NE(line.find(" inside "), std::string::npos) << line;
    ++fields;
  }
  // Password, name, sign-in name, and host, port and security of both servers.
  EXPECT_GE(fields, 9) << page_reports(p.trace());
}

// A sign-in that the mail server refuses, in the wizard's "Other (IMAP +
// SMTP)" form in a window of 1000 x 700: the reason lies wholly inside the
// step box. It comes below the form's buttons and note, and WebKit scrolls
// nothing for a line that appears: it lay about 90 px under the box's foot.
TEST_F(RealWindow, ARefusedSignInInTheWizardShowsItsReasonInsideTheStepBox) {
  put_ai_chosen(data_dir());
  peers::DovecotPeer dovecot;
  std::string servers = "const imapPort = '" + std::to_string(dovecot.port()) + "';";
  Program p(dir_, "trace", {}, env(walk_to_other_mail_form_js(1000, 700) + servers + R"js(
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    // Types as the owner does: the value, the page hears of it, and the form
    // has drawn it before the next field.
    const type = async (el, value, event = 'input') => {
      el.value = value;
      el.dispatchEvent(new Event(event, {bubbles: true}));
      await frame();
      await frame();
    };
    const field = (name) => document.querySelector(`[aria-label="${name}"]`);
    const formReady = async () => {
      post('form-ready');
      await type(document.activeElement, 'alice@example.com');
      await type(document.querySelector('input[type=password]'), 'not her password');
      await type([...document.querySelectorAll('label.field')].find((l) => l.textContent.startsWith('Sign-in name')).querySelector('input'), 'alice');
      for (const [server, port] of [['Incoming (IMAP)', imapPort], ['Outgoing (SMTP)', '1']]) {
        await type(field(server + ' server'), '127.0.0.1');
        await type(field(server + ' port'), port);
        await type(field(server + ' security'), 'plain', 'change');
      }
      connect();
    };
    const connect = () => {
      const b = button('Connect');
      b.scrollIntoView({block: 'nearest'});
      b.click();
      post('connecting');
      watch();
    };
    // The reason, once WebKit and the page have scrolled for it: whether it
    // lies wholly inside the step box, or by how much it is cut.
    const watch = async () => {
      const line = document.querySelector('.wizard-scroll p.error');
      if (!line) return setTimeout(watch, 100);
      await frame();
      await frame();
      const b = document.querySelector('.wizard-scroll').getBoundingClientRect(), r = line.getBoundingClientRect();
      const inside = r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      post('reason ' + (inside ? 'inside' : 'cut ' + Math.round(b.top - r.top) + ' ' + Math.round(r.bottom - b.bottom)) + ': ' + line.textContent);
    };
  )js"));
  ASSERT_TRUE(p.wait_for("window-shown")) << p.trace();
  std::string seen;
  ASSERT_TRUE(size_window_titled("Tamsolix", 1000, 700, seen))
      << "windows seen: " << seen << "\n" << p.trace();
  // A loaded machine may take most of a minute to load the page: the walk,
  // the nine fields and the sign-in get a wait of their own once it stands.
  ASSERT_TRUE(p.wait_for("call test:form-ready")) << page_reports(p.trace());
  ASSERT_TRUE(p.wait_for("call test:reason ")) << page_reports(p.trace());
  EXPECT_TRUE(p.wait_for("call test:reason inside: ", 1s)) << page_reports(p.trace());
}

// The program that `make run` starts has no way in for a test: neither the
// trace nor the page script can be switched on from outside.
TEST(BuiltProgram, CarriesNoTestHooks) {
  const char* build = std::getenv("TAMSOLIX_BUILD_DIR");
  if (!build) GTEST_SKIP() << "needs TAMSOLIX_BUILD_DIR";
  auto program = std::filesystem::path(build) / "tamsolix";
  auto traced = std::filesystem::path(build) / "tamsolix_traced";
  if (!std::filesystem::exists(program) || !std::filesystem::exists(traced))
    GTEST_SKIP() << "the programs are not built";
  for (const char* hook : {"TAMSOLIX_TEST_TRACE", "TAMSOLIX_TEST_SCRIPT"}) {
    SCOPED_TRACE(hook);
    EXPECT_EQ(read_bytes(program).find(hook), std::string::npos);
    EXPECT_NE(read_bytes(traced).find(hook), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsolix::app
