/*
 * Runs the program's own start-up on folders under a test root and lets a browser use the pages
 * over HTTP. A POSTed call goes from its HTTP thread to the one main thread, through route_call to
 * the command, and back through a reply slot that wakes the waiting HTTP thread. Events go the
 * other way: emit on the application handle queues one message per listener, and the page collects
 * them with a long poll. These threads share Impl, whose mutex guards the event queue and the
 * records that tests read. start() must succeed before url() or port() is used.
 */
#include "ui_e2e/ui_host.h"

#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_context.h"
#include "app/call_router.h"
#include "app/commands.h"
#include "app/event_listeners.h"
#include "app/folders.h"
#include "app/identity.h"
#include "app/launch_options.h"
#include "app/page_serving.h"
#include "app/setup.h"
#include "commands/command_registry.h"
#include "peers/http_peer.h"
#include "peers/update_peer.h"

namespace tamsolix::ui_e2e {
namespace {

constexpr std::string_view kCallPath = "/__host/call";
constexpr std::string_view kEventsPath = "/__host/events";
// A poll that sees no event for this long is answered with an empty array rather than an error.
constexpr auto kEventWait = std::chrono::seconds(20);

// JSON text that survives invalid UTF-8 in an answer, as the window's reply does.
std::string json_text(const Json& value) {
  // With the default error handler dump throws on a byte that is not valid UTF-8; with replace it
  // writes U+FFFD instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stands in for the GTK main loop: the commands that answer at once run here,
// one after another in the order the page called them.
class MainThread {
 public:
  MainThread() : thread_([this] { loop(); }) {}
  ~MainThread() {
    {
      // Set under the lock so that the loop cannot miss it between testing its condition and going
      // to sleep.
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  // Runs until it is told to end and the queue is empty. Work already posted is still done: with
  // two calls queued when the destructor runs, both are run before join returns.
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run without the lock, so a command may post more work without deadlock and HTTP threads
      // can queue calls while it runs. As fn lives for one round only, what it captured is
      // released before the next wait.
      fn();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // GUARDED_BY(mu_)
  bool ending_ = false;                      // GUARDED_BY(mu_)
  // Declared last because the thread starts in the constructor and uses the members above at once.
  std::thread thread_;
};

// One call's answer, waited for by the HTTP thread that carries it.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> envelope;  // GUARDED_BY(mu)
};

// The reply slot of one call: the same envelope as the window's, and the same
// text when a command drops its slot without answering.
class HostReply : public commands::ReplySlot {
 public:
  explicit HostReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  // Runs when the last reference to the slot goes. After resolve or reject the envelope is already
  // set and this text is discarded, so it reaches the page only if the command gave no answer.
  ~HostReply() override {
    deliver(Json{{"ok", false}, {"error", "The command ended without an answer."}});
  }
  void resolve(Json value) override { deliver(Json{{"ok", true}, {"value", std::move(value)}}); }
  void reject(std::string text) override { deliver(Json{{"ok", false}, {"error", std::move(text)}}); }

 private:
  void deliver(const Json& envelope) {
    {
      std::lock_guard lock(answer_->mu);
      if (answer_->envelope) return;  // exactly one answer reaches the page
      answer_->envelope = json_text(envelope);
    }
    answer_->cv.notify_all();
  }
  // Shared with the waiting HTTP thread, which may give up when the host stops; a late answer then
  // still has somewhere to go.
  std::shared_ptr<Answer> answer_;
};

}  // namespace

// Held by shared_ptr so that queued calls and running requests can keep it alive, while the
// application handle and the HTTP handler hold it weakly. They are owned by this object, and a
// strong reference in either would form a cycle that never frees it.
struct UiHost::Impl : std::enable_shared_from_this<UiHost::Impl> {
  std::filesystem::path root;
  std::shared_ptr<const app::AppContext> context;
  commands::CommandRegistry registry;
  std::shared_ptr<commands::StateRegistry> states = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::AppHandle> handle;
  app::EventListeners listeners;
  peers::UpdatePeer update;
  // True only once setup_app has reported kStarted, so stop() calls on_exit only for states that
  // were really started.
  bool set_up = false;

  mutable std::mutex mu;
  std::condition_variable events_cv;
  bool stopping = false;                   // GUARDED_BY(mu)
  Json pending_events = Json::array();     // GUARDED_BY(mu)
  std::vector<std::string> opened;         // GUARDED_BY(mu)
  std::function<void(const std::string&)> open_callback;  // GUARDED_BY(mu)
  int window_requests = 0;                 // GUARDED_BY(mu)

  // Declared last among the workers: the HTTP threads wait on the members
  // above, so they must end first.
  std::unique_ptr<MainThread> main;
  std::unique_ptr<peers::HttpPeer> http;

  // The order matters. The flag comes first so that waiting requests return: an event poll is
  // woken at once, a call notices within about 200 ms. Then the HTTP threads end, as they post to
  // main, then main finishes its queue, and only then are the states shut down. After a start()
  // that failed early the pointers are null and the resets do nothing.
  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    events_cv.notify_all();
    http.reset();
    main.reset();
    if (set_up) app::on_exit(*states);
  }

  // What AppHandle::emit does in the window: one message per listener.
  void deliver(std::string_view event, const Json& payload) {
    {
      std::lock_guard lock(mu);
      // Two listeners for one event give two queue entries with the same payload but their own
      // handler and id. With no listener nothing is queued, so an event emitted before the page
      // subscribes is lost to it.
      for (const auto& l : listeners.listeners(event)) {
        Json message{{"event", std::string(event)}, {"id", l.event_id}, {"payload", payload}};
        pending_events.push_back(Json{{"handler", l.handler_id}, {"message", std::move(message)}});
      }
    }
    events_cv.notify_all();
  }

  peers::PeerResponse answer(const peers::PeerRequest& request) {
    // Path and method must both match. A POST to the events path falls through to the 405, and a
    // GET of the call path is treated as a page file.
    if (request.path == kCallPath && request.method == "POST") return call(request.body);
    if (request.path == kEventsPath && request.method == "GET") return wait_for_events();
    if (request.method != "GET") return {405, {}, "method not allowed"};
    return page_file(request);
  }

  peers::PeerResponse page_file(const peers::PeerRequest& request) {
    auto file = app::serve_file(*context, request.target);
    if (!file) return {404, {}, file.error()};
    if (request.header("sec-fetch-mode") == "navigate") {
      // A new page starts with no subscriptions (its handler ids begin at 1
      // again), as the window forgets them when a load commits; a fetch of
      // the page from a script is no load.
      listeners.clear();
      std::lock_guard lock(mu);
      pending_events = Json::array();
    }
    peers::PeerResponse r;
    r.headers.emplace_back("Content-Type", file->content_type);
    r.headers.emplace_back("Cache-Control", "no-store");
    for (auto& h : file->headers) r.headers.push_back(std::move(h));
    r.body = std::move(file->body);
    return r;
  }

  peers::PeerResponse call(const std::string& body) {
    // Parsing without exceptions turns a malformed body into a value that is not an object. The
    // name then stays empty and the page gets an ordinary error envelope with status 200.
    Json message = Json::parse(body, nullptr, false);
    std::string name;
    if (message.is_object() && message.contains("cmd") && message["cmd"].is_string())
      name = message["cmd"].get<std::string>();
    auto answer = std::make_shared<Answer>();
    auto reply = std::make_shared<HostReply>(answer);
    if (name.empty()) {
      reply->reject("A command call needs a command name.");
    } else {
      // As the window reads a script message: a byte payload carries no
      // arguments, absent arguments are null.
      commands::CallArgs args = Json(nullptr);
      // Tested before args, so a message that has both counts as a byte payload.
      if (message.contains("bytes") && message["bytes"] == true) {
        args = std::nullopt;
      } else if (message.contains("args")) {
        args = message["args"];
      }
      // The captured self keeps the registry, states and listeners alive until the command has
      // been routed. The lambda is mutable so that args and reply can be moved on; this leaves the
      // slot's lifetime to the command.
      main->post([self = shared_from_this(), name, args = std::move(args), reply]() mutable {
        app::route_call(self->registry, name, std::move(args), std::move(reply), self->states,
                        self->handle, app::CallSource{true, &self->listeners});
      });
    }
    // Gives up this thread's own reference. Kept, it would hold the slot alive, its destructor
    // could not answer for a command that dropped it, and the loop below would wait until the host
    // stops.
    reply.reset();
    std::unique_lock lock(answer->mu);
    // Some commands wait for the owner (a sign-in in the browser): no limit
    // but the host's end.
    while (!answer->envelope) {
      // The wait is timed because stop() does not know this condition variable and cannot notify
      // it. The host's mutex is taken here while the answer's is held, so code holding the host's
      // mutex must not lock an answer.
      answer->cv.wait_for(lock, std::chrono::milliseconds(200));
      std::lock_guard stop_lock(mu);
      if (stopping) return {503, {}, "the host is stopping"};
    }
    return peers::PeerResponse::json(200, *answer->envelope);
  }

  peers::PeerResponse wait_for_events() {
    std::unique_lock lock(mu);
    events_cv.wait_for(lock, kEventWait, [&] { return stopping || !pending_events.empty(); });
    Json out = Json::array();
    // Takes the whole queue under the lock, so an event goes into one poll's answer and is not
    // repeated in the next.
    out.swap(pending_events);
    return peers::PeerResponse::json(200, json_text(out));
  }
};

namespace {

class HostAppHandle : public commands::AppHandle {
 public:
  explicit HostAppHandle(std::weak_ptr<UiHost::Impl> host) : host_(std::move(host)) {}

  Result<std::filesystem::path> app_data_dir() override {
    auto host = host_.lock();
    if (!host) return fail("the host has ended");
    // Stand in for XDG_DATA_HOME and HOME, so the program's own rule picks the folder but the
    // user's real folders stay out of it.
    std::string xdg = (host->root / "data-home").string();
    std::string home = (host->root / "home").string();
    return app::app_data_dir_from(xdg.c_str(), home.c_str());
  }
  Result<std::filesystem::path> download_dir() override {
    auto host = host_.lock();
    if (!host) return fail("the host has ended");
    std::filesystem::path dir = host->root / "Downloads";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
  }
  Result<std::filesystem::path> home_dir() override {
    auto host = host_.lock();
    if (!host) return fail("the host has ended");
    return host->root / "home";
  }
  Result<void> open_url(std::string_view url) override {
    auto host = host_.lock();
    if (!host) return fail("the host has ended");
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard lock(host->mu);
      host->opened.emplace_back(url);
      // Copied under the lock and called after it is released, so the callback may itself use
      // opened_urls() or on_open_url(), which lock the same mutex.
      callback = host->open_callback;
    }
    if (callback) callback(std::string(url));
    return ok();
  }
  void show_main_window() override {
    if (auto host = host_.lock()) {
      std::lock_guard lock(host->mu);
      ++host->window_requests;
    }
  }
  Result<void> emit(std::string_view event, const Json& payload) override {
    if (auto host = host_.lock()) host->deliver(event, payload);
    return ok();
  }
  // A command that asks the program to exit must not end the test process; the host ends with
  // UiHost.
  void exit(int) override {}

 private:
  std::weak_ptr<UiHost::Impl> host_;
};

}  // namespace

UiHost::UiHost(std::filesystem::path root) : impl_(std::make_shared<Impl>()) {
  impl_->root = std::move(root);
  // Needs impl_ to be owned by a shared_ptr already, since the handle takes a weak reference to
  // it.
  impl_->handle = std::make_shared<HostAppHandle>(impl_);
  app::register_all_commands(impl_->registry);
}

// Stops explicitly instead of leaving it to Impl's destructor, which may run later if someone else
// still holds a reference.
UiHost::~UiHost() { impl_->stop(); }

Result<void> UiHost::start() {
  TRY(context, app::build_app_context(app::AssetStore::embedded()));
  impl_->context = std::move(context);
  // The update check of a normal start asks this stand-in, never the maker.
  impl_->update.publish(std::string(app::kVersion));
  ::setenv("TAMSOLIX_LATEST_URL", impl_->update.notice_url().c_str(), 1);
  std::filesystem::create_directories(impl_->root / "home");
  app::SetupHooks hooks{[] { return Result<void>(ok()); }};
  TRY(outcome, app::setup_app(impl_->handle, *impl_->states, app::LaunchOptions{}, hooks));
  if (outcome != app::SetupOutcome::kStarted) return fail("another process holds the data folder");
  impl_->set_up = true;
  // Made before the HTTP server, because a call posts to it without a null check and requests can
  // arrive as soon as the server exists.
  impl_->main = std::make_unique<MainThread>();
  impl_->http = std::make_unique<peers::HttpPeer>(
      [host = std::weak_ptr<Impl>(impl_)](const peers::PeerRequest& request) {
        auto self = host.lock();
        if (!self) return peers::PeerResponse{503, {}, "the host has ended"};
        return self->answer(request);
      });
  return ok();
}

std::string UiHost::url() const { return impl_->http->base_url() + "/"; }
std::uint16_t UiHost::port() const { return impl_->http->port(); }

// Spells out the path that app_data_dir_from gives for this root, so the two must stay in step.
std::filesystem::path UiHost::data_dir() const {
  return impl_->root / "data-home" / std::string(app::kIdentifier);
}
// Only names the folder; it is created when a command asks the handle for it, so it may not exist
// yet.
std::filesystem::path UiHost::download_dir() const { return impl_->root / "Downloads"; }

std::shared_ptr<commands::AppHandle> UiHost::app() const { return impl_->handle; }
commands::StateRegistry& UiHost::states() { return *impl_->states; }

std::vector<std::string> UiHost::opened_urls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->opened;
}

void UiHost::on_open_url(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->open_callback = std::move(fn);
}

int UiHost::window_requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->window_requests;
}

}  // namespace tamsolix::ui_e2e
