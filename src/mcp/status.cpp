#include "mcp/status.h"

#include <functional>
#include <utility>

#include "commands/command_registry.h"
#include "mcp/asks.h"
#include "mcp/bundle.h"
#include "mcp/connector_settings.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "mcp/texts.h"
#include "store/data_state.h"
#include "store/settings.h"
#include "util/runtime.h"
#include "util/text.h"

namespace tamsolix::mcp {
namespace {

// Tests only: runs in mcp_status_view after it took the key.
std::function<void()> g_status_view_hook;

// The start task's failure first; the keychain's after it, so a key that
// holds only until Tamsolix closes is never a silent surprise.
std::optional<std::string> status_error(McpState& state, std::optional<std::string> key) {
  auto start = state.start_error();
  if (start && key) return *start + " " + *key;
  if (start) return start;
  return key;
}

}  // namespace

Json mcp_status_json(const McpStatus& s) {
  Json j = Json::object();
  j["mode"] = s.mode;
  j["running"] = s.running;
  j["port"] = s.port;
  j["url"] = s.url;
  j["key"] = s.key;
  j["clients"] = s.clients;
  j["claudeCode"] = s.claude_code;
  j["httpConfig"] = s.http_config;
  j["error"] = or_null(s.error);
  return j;
}

std::string claude_code_command(const std::string& url, const std::string& key) {
  return std::string(texts::kClaudeCodePrefix) + url + " --header \"Authorization: Bearer " + key +
         "\"";
}

std::string http_config_text(const std::string& url, const std::string& key) {
  Json server = Json::object();
  server["headers"] = Json::object({{"Authorization", "Bearer " + key}});
  server["url"] = url;
  Json doc = Json::object();
  doc["mcpServers"] = Json::object({{"tamsolix", server}});
  return doc.dump(2);
}

McpStatus mcp_status_view(McpState& state) {
  McpStatus s;
  s.port = mcp_running_port(state);
  s.running = s.port != 0;
  s.mode = mcp_mode(state.data());
  // A connector that is off reads, makes and stores no key: the window polls
  // this status, and a key made now (right after delete everything, say)
  // would sit in the keychain for nothing.
  McpKeyState key = s.mode == "off" ? known_mcp_key_state(state) : mcp_key_state(state);
  s.key = std::move(key.key);
  if (g_status_view_hook) g_status_view_hook();
  if (s.running) s.url = "http://127.0.0.1:" + std::to_string(s.port) + "/mcp";
  if (s.running) {
    s.claude_code = claude_code_command(s.url, s.key);
    s.http_config = http_config_text(s.url, s.key);
  }
  s.clients = state.client_names();
  s.error = status_error(state, std::move(key.error));
  return s;
}

void set_status_view_hook_for_testing(std::function<void()> hook) {
  g_status_view_hook = std::move(hook);
}

Result<McpStatus> mcp_configure(const std::shared_ptr<McpState>& state, const std::string& mode) {
  if (mode != "off" && mode != "read" && mode != "ask")
    return fail(util::format_text(texts::kUnknownMode, {util::quote_start(mode)}));
  {
    auto db = state->data().lock_db();
    // A server started now would serve the key that delete everything is
    // removing, and outlive it.
    if (mode != "off" && db.wiping()) return fail(std::string(store::kDeletingEverything));
    TRY_VOID(store::put_setting(*db, texts::kModeSetting, mode));
  }
  // Leaving "ask" withdraws the consent that waiting asks stand for: each is
  // answered "not allowed", so no Allow pressed later can make a change.
  if (mode != "ask") refuse_all_asks(*state);
  if (mode == "off") {
    stop_mcp_server(*state);
  } else {
    TRY(port, start_mcp_server(state));
    (void)port;
  }
  return mcp_status_view(*state);
}

McpStatus mcp_new_key(McpState& state) {
  if (auto unanswered = replace_mcp_key(state)) {
    // The window shows the outcome once the keychain gives it: the status
    // carries the new key, or says that none was made.
    util::spawn("mcp-new-key", [held = state.shared_from_this(), key = std::move(*unanswered)] {
      if (settle_new_key(*held, key)) bring_key_into_effect(*held);
    });
  }
  bring_key_into_effect(state);
  return mcp_status_view(state);
}

void register_mcp_commands(commands::CommandRegistry& registry) {
  using commands::Params;
  using commands::RunMode;
  register_bundle_commands(registry);  // mcp_install_claude
  // mcp_status and mcp_new_key reach the keychain (the first read of the key,
  // storing a new one), which may not answer for seconds: tasks, so that the
  // window's main thread never waits on it.
  registry.add("mcp_status", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(state, p.state<McpState>("state"));
    return mcp_status_json(mcp_status_view(*state));
  });
  registry.add("mcp_configure", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(state, p.state<McpState>("state"));
    TRY(mode, p.text("mode"));
    TRY(status, mcp_configure(state, mode));
    return mcp_status_json(status);
  });
  registry.add("mcp_new_key", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(state, p.state<McpState>("state"));
    return mcp_status_json(mcp_new_key(*state));
  });
  registry.add("mcp_asks", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<McpState>("state"));
    return mcp_asks_json(*state);
  });
  registry.add("mcp_answer", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(state, p.state<McpState>("state"));
    TRY(id, p.unsigned_integer("id"));
    TRY(allow, p.boolean("allow"));
    return Json(mcp_answer(*state, id, allow));
  });
}

}  // namespace tamsolix::mcp
