#include "mcp/tool_catalogue.h"

#include "mcp/connector_settings.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_views.h"
#include "util/text.h"

namespace tamsolix::mcp {

namespace {

Json tool(std::string_view name, std::string_view description, Json input_schema,
          std::optional<std::string_view> hint) {
  Json t = Json::object();
  if (hint) t["annotations"] = Json::object({{std::string(*hint), true}});
  t["description"] = std::string(description);
  t["inputSchema"] = std::move(input_schema);
  t["name"] = std::string(name);
  return t;
}

Json string_arg() { return Json::object({{"type", "string"}}); }
Json integer_arg() { return Json::object({{"type", "integer"}}); }

}  // namespace

Json tool_schema(Json properties, const std::vector<std::string_view>& required) {
  Json names = Json::array();
  for (auto name : required) names.push_back(std::string(name));
  return with_sorted_keys(Json::object(
      {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}}));
}

Json mcp_tool_list(McpState& state) {
  Json tools = Json::array();
  tools.push_back(tool(texts::kToolListJobs, texts::kDescListJobs, tool_schema(Json::object(), {}),
                       "readOnlyHint"));
  tools.push_back(tool(
      texts::kToolJobHistory, texts::kDescJobHistory,
      tool_schema(
          Json::object(
              {{"job",
                Json::object({{"description", "Job id from list_jobs"}, {"type", "string"}})},
               {"limit", Json::object({{"maximum", 20}, {"minimum", 1}, {"type", "integer"}})}}),
          {"job"}),
      "readOnlyHint"));
  tools.push_back(tool(
      texts::kToolListApprovals, texts::kDescListApprovals,
      tool_schema(
          Json::object({{"status", Json::object({{"description", "Default pending"},
                                                 {"enum", Json::array({"pending", "sent",
                                                                       "rejected", "expired"})},
                                                 {"type", "string"}})}}),
          {}),
      "readOnlyHint"));
  tools.push_back(tool(texts::kToolDigest, texts::kDescDigest,
                       tool_schema(Json::object({{"job", string_arg()}}), {"job"}),
                       "readOnlyHint"));
  if (mcp_mode(state.data()) != "ask") return tools;
  tools.push_back(tool(
      texts::kToolRunJob, texts::kDescRunJob,
      tool_schema(Json::object({{"dry_run", Json::object({{"default", true}, {"type", "boolean"}})},
                                {"job", string_arg()}}),
                  {"job"}),
      std::nullopt));
  tools.push_back(tool(texts::kToolApprove, texts::kDescApprove,
                       tool_schema(Json::object({{"id", integer_arg()}}), {"id"}),
                       "destructiveHint"));
  tools.push_back(tool(texts::kToolSkip, texts::kDescSkip,
                       tool_schema(Json::object({{"id", integer_arg()}}), {"id"}), std::nullopt));
  tools.push_back(tool(
      texts::kToolEditDraft, texts::kDescEditDraft,
      tool_schema(Json::object({{"body", string_arg()}, {"id", integer_arg()}}), {"id", "body"}),
      std::nullopt));
  return tools;
}

bool tool_listed(const Json& tools, std::string_view name) {
  if (!tools.is_array()) return false;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    auto it = tool.find("name");
    if (it != tool.end() && it->is_string() && it->get_ref<const std::string&>() == name)
      return true;
  }
  return false;
}

std::variant<Json, UnknownTool> call_tool(McpState& state, const Json& params,
                                          const AskOrigin& origin) {
  std::string name;
  if (params.is_object()) {
    auto it = params.find("name");
    if (it != params.end() && it->is_string()) name = it->get<std::string>();
  }
  if (!tool_listed(mcp_tool_list(state), name)) return UnknownTool{std::move(name)};
  std::string client =
      state.session_client(origin.session_id).value_or(std::string(texts::kDefaultClientName));
  Json arguments = Json::object();
  if (params.is_object()) {
    auto it = params.find("arguments");
    if (it != params.end() && it->is_object()) arguments = *it;
  }
  ToolOutcome outcome = run_tool(state, name, arguments, client, origin);
  return tool_result(outcome.text, outcome.is_error);
}

Json tool_result(std::string_view text, bool is_error) {
  return with_sorted_keys(Json::object(
      {{"content", Json::array({Json::object(
                       {{"type", "text"}, {"text", util::to_valid_utf8(text)}})})},
       {"isError", is_error}}));
}

}  // namespace tamsolix::mcp
