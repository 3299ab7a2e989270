#pragma once

// The tools the connector offers, built anew for every "tools/list" and
// "tools/call" from the current mode. The catalogue grows with the tools.

#include <string_view>
#include <variant>

#include "util/json.h"

namespace tamsolix::mcp {

class McpState;

// The tool objects in catalogue order (a JSON array).
Json mcp_tool_list(McpState& state);

// Whether some tool in `tools` has the string `name` exactly.
bool tool_listed(const Json& tools, std::string_view name);

// A "tools/call" whose name the current catalogue does not list.
struct UnknownTool {
  std::string name;
};

// Runs "tools/call": the tool result object, or the refusal of an unlisted
// name. May wait a long time (an ask to the person).
std::variant<Json, UnknownTool> call_tool(McpState& state, const Json& params,
                                          const std::string& session_id);

}  // namespace tamsolix::mcp
