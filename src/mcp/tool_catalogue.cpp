#include "mcp/tool_catalogue.h"

#include "mcp/mcp_state.h"

namespace tamsolix::mcp {

Json mcp_tool_list(McpState& state) {
  // The tools join here with their calls; until then the catalogue is empty.
  (void)state;
  return Json::array();
}

bool tool_listed(const Json& tools, std::string_view name) {
  if (!tools.is_array()) return false;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    auto it = tool.find("name");
    if (it != tool.end() && it->is_string() && it->get_ref<const std::string&>() == name) return true;
  }
  return false;
}

std::variant<Json, UnknownTool> call_tool(McpState& state, const Json& params,
                                          const std::string& session_id) {
  (void)session_id;
  std::string name;
  if (params.is_object()) {
    auto it = params.find("name");
    if (it != params.end() && it->is_string()) name = it->get<std::string>();
  }
  if (!tool_listed(mcp_tool_list(state), name)) return UnknownTool{std::move(name)};
  // Unreachable while the catalogue is empty.
  return UnknownTool{std::move(name)};
}

}  // namespace tamsolix::mcp
