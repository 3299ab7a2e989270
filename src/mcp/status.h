#pragma once

// What the window's connector section sees: McpStatus and the three commands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::mcp {

class McpState;

struct McpStatus {
  std::string mode;
  bool running = false;
  std::uint16_t port = 0;
  std::string url;  // empty while stopped
  std::string key;
  std::vector<std::string> clients;
  std::string claude_code;  // empty while stopped
  std::string http_config;  // empty while stopped
  std::optional<std::string> error;
};

// Keys in the field order: mode, running, port, url, key, clients,
// claudeCode, httpConfig, error.
Json mcp_status_json(const McpStatus& status);

// The key shown is the one in force, made and stored when there is none,
// except while the mode is "off": then only a key already known shows, and
// none is read, made or stored.
McpStatus mcp_status_view(McpState& state);
// Tests only: `hook` runs inside mcp_status_view after it took the key and
// before it reads the rest (none: nothing runs).
void set_status_view_hook_for_testing(std::function<void()> hook);

// The set-up texts for a running server at `url` with `key`.
std::string claude_code_command(const std::string& url, const std::string& key);
std::string http_config_text(const std::string& url, const std::string& key);

// The commands: stores the mode and starts or stops the server.
Result<McpStatus> mcp_configure(const std::shared_ptr<McpState>& state, const std::string& mode);
// A new key in the keychain; the old key's connections end and its waiting
// asks are answered "not allowed"; the connection file carries the new key.
McpStatus mcp_new_key(McpState& state);

// mcp_status, mcp_configure, mcp_new_key, mcp_asks and mcp_answer.
void register_mcp_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::mcp
