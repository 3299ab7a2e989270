#include "app/call_router.h"

#include <atomic>
#include <cctype>

#include "app/test_trace.h"
#include "store/busy_wait.h"

namespace tamsolix::app {
namespace {

// Records the answer for the window tests, then passes it on.
class TracedReply : public commands::ReplySlot {
 public:
  TracedReply(std::string name, std::shared_ptr<commands::ReplySlot> inner)
      : name_(std::move(name)), inner_(std::move(inner)) {}
  void resolve(Json value) override {
    trace("answer", name_ + " ok " + value.dump(-1, ' ', false, Json::error_handler_t::replace));
    inner_->resolve(std::move(value));
  }
  void reject(std::string text) override {
    trace("answer", name_ + " error " + text);
    inner_->reject(std::move(text));
  }

 private:
  std::string name_;
  std::shared_ptr<commands::ReplySlot> inner_;
};

// The answer of a command that runs at once, on the main thread, where a
// statement waits for another process's lock only briefly: when that wait
// gave up, the owner reads that the data file is busy instead of SQLite's
// "database is locked". The command answers before `wait` ends.
class AtOnceReply : public commands::ReplySlot {
 public:
  AtOnceReply(std::shared_ptr<commands::ReplySlot> inner, const store::ShortBusyWait& wait)
      : inner_(std::move(inner)), wait_(wait) {}
  void resolve(Json value) override { inner_->resolve(std::move(value)); }
  void reject(std::string text) override {
    inner_->reject(wait_.gave_up() ? std::string(store::kDataFileBusy) : std::move(text));
  }

 private:
  std::shared_ptr<commands::ReplySlot> inner_;
  const store::ShortBusyWait& wait_;
};

// Runs the command; one that runs at once waits for the data file briefly.
bool invoke_command(const commands::CommandRegistry& registry, const std::string& name,
                    commands::CallArgs args, std::shared_ptr<commands::ReplySlot> reply,
                    std::shared_ptr<const commands::StateRegistry> states,
                    std::shared_ptr<commands::AppHandle> app) {
  const commands::Command* command = registry.find(name);
  if (command && command->mode == commands::RunMode::kAtOnce) {
    store::ShortBusyWait wait;
    return registry.invoke(name, std::move(args), std::make_shared<AtOnceReply>(reply, wait),
                           std::move(states), std::move(app));
  }
  return registry.invoke(name, std::move(args), std::move(reply), std::move(states),
                         std::move(app));
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' &&
        c != '_')
      return false;
  }
  return true;
}

Result<Json> shell_listen(commands::Params& p, EventListeners& listeners) {
  TRY(event, p.text("event"));
  if (!valid_event_name(event)) {
    return fail(p.argument_failure(
        "event", "event names may hold only letters, digits, '-', '/', ':' and '_'"));
  }
  TRY(handler, p.unsigned_integer("handler"));
  return Json(listeners.listen(event, handler));
}

Result<Json> shell_unlisten(commands::Params& p, EventListeners& listeners) {
  TRY(event, p.text("event"));
  TRY(event_id, p.unsigned_integer("eventId"));
  listeners.unlisten(event, event_id);
  return Json(nullptr);
}

Result<Json> shell_open_url(commands::Params& p) {
  TRY(url, p.text("url"));
  TRY(with, p.optional_text("with"));
  // Only the desktop's default handler, and only for https addresses.
  if (with) return fail("Not allowed to open with a named program");
  if (!opener_allows(url)) return fail("Not allowed to open url " + url);
  trace("open-url", url);
  TRY_VOID(p.app()->open_url(url));
  return Json(nullptr);
}

void answer_shell_call(const std::string& name, const commands::CallArgs& args,
                       commands::ReplySlot& reply, const commands::StateRegistry& states,
                       const std::shared_ptr<commands::AppHandle>& app, EventListeners& listeners) {
  commands::Params p(name, args, states, app);
  Result<Json> r = fail(name + " is not allowed for this window");
  if (name == kShellListen) {
    r = shell_listen(p, listeners);
  } else if (name == kShellUnlisten) {
    r = shell_unlisten(p, listeners);
  } else if (name == kShellOpenUrl) {
    r = shell_open_url(p);
  } else {
    trace("refused", name);
  }
  if (r) {
    reply.resolve(std::move(*r));
  } else {
    reply.reject(std::move(r).error());
  }
}

}  // namespace

bool opener_allows(std::string_view url) {
  return url.starts_with("https://") && url.size() > std::string_view("https://").size();
}

void route_call(const commands::CommandRegistry& registry, const std::string& name,
                commands::CallArgs args, std::shared_ptr<commands::ReplySlot> reply,
                std::shared_ptr<const commands::StateRegistry> states,
                std::shared_ptr<commands::AppHandle> app, const CallSource& source) {
  if (trace_enabled()) {
    trace("call", name);
    reply = std::make_shared<TracedReply>(name, std::move(reply));
  }
  // A page from elsewhere must never reach a command (an export, a decision).
  if (!source.own_page) {
    trace("refused", "foreign caller " + name);
    reply->reject(std::string(kForeignCaller));
    return;
  }
  if (name.starts_with("shell:")) {
    EventListeners none;
    answer_shell_call(name, args, *reply, *states, app,
                      source.listeners ? *source.listeners : none);
    return;
  }
  if (!invoke_command(registry, name, std::move(args), reply, std::move(states), std::move(app))) {
    reply->reject(commands::command_not_found(name));
  }
}

}  // namespace tamsolix::app
