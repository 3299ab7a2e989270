#include "mcp/jsonrpc.h"

#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "mcp/tool_catalogue.h"
#include "notify/random_bytes.h"
#include "util/text.h"

namespace tamsolix::mcp {
namespace {

constexpr std::string_view kVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::size_t kMaxClientChars = 60;

const Json& member(const Json& message, const char* key) {
  static const Json kNull;
  if (!message.is_object()) return kNull;
  auto it = message.find(key);
  return it == message.end() ? kNull : *it;
}

// Deeper nesting than the limit is refused before the reader builds anything,
// so a body of a million "[" neither builds a deep value nor costs more than
// one pass. Brackets inside strings do not count.
bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::string client_name(const Json& params) {
  const Json& info = member(params, "clientInfo");
  const Json& name = member(info, "name");
  if (name.is_string()) return util::truncate_chars(name.get_ref<const std::string&>(), kMaxClientChars);
  return std::string(texts::kDefaultClientName);
}

JsonRpcOutcome initialize(McpState& state, const Json& id, const Json& params) {
  const Json& requested = member(params, "protocolVersion");
  std::string_view version =
      choose_protocol_version(requested.is_string() ? requested.get_ref<const std::string&>() : "");
  auto session = new_session_id();
  // Without random bytes no session id can be made, so no answer is built.
  if (!session) return {jsonrpc_error(id, -32603, session.error()), std::nullopt};
  state.add_session(*session, client_name(params));

  Json result = Json::object();
  result["capabilities"] = Json::object({{"tools", Json::object({{"listChanged", false}})}});
  result["instructions"] = texts::kInstructions;
  result["protocolVersion"] = version;
  result["serverInfo"] =
      Json::object({{"name", "tamsolix"}, {"title", "Tamsolix"}, {"version", "0.1.0"}});
  return {jsonrpc_result(id, std::move(result)), std::move(*session)};
}

}  // namespace

Json jsonrpc_result(Json id, Json result) {
  Json j = Json::object();
  j["id"] = std::move(id);
  j["jsonrpc"] = "2.0";
  j["result"] = std::move(result);
  return j;
}

Json jsonrpc_error(Json id, std::int64_t code, std::string_view message) {
  Json j = Json::object();
  j["error"] = Json::object({{"code", code}, {"message", std::string(message)}});
  j["id"] = std::move(id);
  j["jsonrpc"] = "2.0";
  return j;
}

Result<std::string> new_session_id() {
  TRY(bytes, notify::random_bytes(16));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string_view choose_protocol_version(std::string_view requested) {
  for (std::string_view v : kVersions)
    if (v == requested) return v;
  return kVersions[0];
}

std::optional<Json> parse_request_body(std::string_view body) {
  if (!nesting_within_limit(body)) return std::nullopt;
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

JsonRpcOutcome handle_jsonrpc_message(McpState& state, const Json& message,
                                      const std::string& session_id) {
  Json id = member(message, "id");
  bool has_id = !id.is_null();
  const Json& method_value = member(message, "method");
  if (!method_value.is_string()) {
    if (has_id) return {jsonrpc_error(std::move(id), -32600, texts::kInvalidRequest), std::nullopt};
    return {};
  }
  const std::string& method = method_value.get_ref<const std::string&>();
  if (method.rfind("notifications/", 0) == 0) return {};
  const Json& params = member(message, "params");

  if (method == "ping") return {jsonrpc_result(std::move(id), Json::object()), std::nullopt};
  if (method == "initialize") return initialize(state, id, params);
  if (method == "tools/list") {
    return {jsonrpc_result(std::move(id), Json::object({{"tools", mcp_tool_list(state)}})),
            std::nullopt};
  }
  if (method == "tools/call") {
    auto outcome = call_tool(state, params, session_id);
    if (auto* unknown = std::get_if<UnknownTool>(&outcome)) {
      return {jsonrpc_error(std::move(id), -32602, std::string(texts::kUnknownTool) + unknown->name),
              std::nullopt};
    }
    return {jsonrpc_result(std::move(id), std::move(std::get<Json>(outcome))), std::nullopt};
  }
  if (!has_id) return {};
  return {jsonrpc_error(std::move(id), -32601, std::string(texts::kMethodNotFound) + method),
          std::nullopt};
}

}  // namespace tamsolix::mcp
