#pragma once

// The tools the connector offers, built anew for every "tools/list" and
// "tools/call" from the current mode. The catalogue grows with the tools.

#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace tamsolix::mcp {

class McpState;
struct AskOrigin;

// An input schema: {"properties", "required", "type": "object"}.
Json tool_schema(Json properties, const std::vector<std::string_view>& required);

// The tool objects in catalogue order (a JSON array): the four read tools,
// and the four change tools while the mode is "ask".
Json mcp_tool_list(McpState& state);

// Whether some tool in `tools` has the string `name` exactly.
bool tool_listed(const Json& tools, std::string_view name);

// A "tools/call" whose name the current catalogue does not list.
struct UnknownTool {
  std::string name;
};

// Runs "tools/call" for the message and session of `origin`: the tool
// result object, or the refusal of an unlisted name. May wait a long time
// (an ask to the person).
std::variant<Json, UnknownTool> call_tool(McpState& state, const Json& params,
                                          const AskOrigin& origin);

// A tool result: {"content":[{"text":`text`,"type":"text"}],"isError":...}.
Json tool_result(std::string_view text, bool is_error);

}  // namespace tamsolix::mcp
