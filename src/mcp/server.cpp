#include "mcp/server.h"

#include "mcp/asks.h"
#include "mcp/connector_settings.h"
#include "mcp/endpoint.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "store/data_state.h"
#include "store/settings.h"
#include "util/runtime.h"

namespace tamsolix::mcp {

Result<std::uint16_t> start_mcp_server(const std::shared_ptr<McpState>& state) {
  // One start at a time: a second start waits and then finds the first one's
  // server, instead of binding a second one whose port the file may not hold.
  std::lock_guard start(state->start_mutex());
  if (std::uint16_t running = mcp_running_port(*state)) return running;

  std::uint16_t preferred =
      parse_port_setting(optional_setting(state->data(), texts::kPortSetting));
  TRY(bound, bind_mcp_listener(preferred));
  {
    auto db = state->data().lock_db();
    (void)store::put_setting(*db, texts::kPortSetting, std::to_string(bound.port));
  }
  TRY(shutdown, spawn_mcp_accept_loop(std::move(bound.listener), state));
  // A server already there (only possible if it was stored behind this lock's
  // back) is ended when its signal is dropped here.
  (void)state->replace_server(RunningServer{std::move(shutdown), bound.port});
  state->set_start_error(std::nullopt);
  write_mcp_file(*state, bound.port, true);
  return bound.port;
}

namespace {

// Ends the running server, its sessions and its waiting asks. REQUIRES: the
// start lock is held.
void end_server(McpState& state) {
  if (auto server = state.take_server(); server && server->shutdown) server->shutdown->fire();
  state.clear_sessions();
  refuse_all_asks(state);
}

}  // namespace

void stop_mcp_server(McpState& state) {
  // A stop waits for a start under way (a bind, a key read): otherwise a quit
  // right at start-up could leave the connection file saying "running".
  std::lock_guard start(state.start_mutex());
  end_server(state);
  write_mcp_file(state, 0, false);
}

void end_connector_after_wipe(McpState& state) {
  std::lock_guard start(state.start_mutex());
  end_server(state);
  // Before the file is written: it then carries no key.
  forget_mcp_key(state);
  write_mcp_file(state, 0, false);
}

void register_connector_wipe_hook(const std::shared_ptr<McpState>& state) {
  // Weak: the data state lives as long as the connector's, which holds it.
  state->data().register_wipe_hook([weak = std::weak_ptr<McpState>(state)] {
    if (auto held = weak.lock()) end_connector_after_wipe(*held);
  });
  state->data().register_fresh_file_hook(mark_key_given_up);
}

std::uint16_t mcp_running_port(const McpState& state) { return state.running_port(); }

void mcp_autostart(const std::shared_ptr<McpState>& state) {
  if (mcp_mode(state->data()) == "off") return;
  auto started = start_mcp_server(state);
  if (!started) state->set_start_error(std::move(started).error());
}

void spawn_mcp_autostart(std::shared_ptr<McpState> state) {
  util::spawn("mcp-autostart", [state = std::move(state)] { mcp_autostart(state); });
}

}  // namespace tamsolix::mcp
