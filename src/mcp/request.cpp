#include "mcp/request.h"

#include "mcp/connector_settings.h"
#include "mcp/jsonrpc.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "util/json.h"
#include "util/text.h"

namespace tamsolix::mcp {
namespace {

McpResponse error_response(int status, std::string_view text,
                           std::optional<std::pair<std::string, std::string>> extra = {}) {
  Json body = Json::object({{"error", std::string(text)}});
  return json_response(status, body.dump(), std::move(extra));
}


std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

McpResponse json_response(int status, std::string body,
                          std::optional<std::pair<std::string, std::string>> extra) {
  McpResponse r;
  r.status = status;
  r.extra_header = std::move(extra);
  if (status != 202) r.body = std::move(body);
  return r;
}

std::string header_value_or_empty(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return {};
  }
  return std::string(raw);
}

bool path_is_mcp(std::string_view target) {
  // Absolute form: judged by its path; the authority plays no role.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto path_start = target.find('/', scheme + 3);
    if (path_start == std::string_view::npos) return false;
    target.remove_prefix(path_start);
  }
  if (target.empty() || target.front() != '/') return false;  // authority form, "*"
  return target.substr(0, target.find('?')) == "/mcp";
}

bool host_allowed(std::string_view host) {
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    bool digits = true;
    for (char c : host.substr(colon + 1)) digits = digits && c >= '0' && c <= '9';
    if (digits) host = host.substr(0, colon);
  }
  return util::equals_ignoring_ascii_case(host, "127.0.0.1") ||
         util::equals_ignoring_ascii_case(host, "localhost");
}

bool keys_equal(std::string_view received, std::string_view expected) {
  if (received.size() != expected.size()) return false;
  unsigned char acc = 0;
  for (std::size_t i = 0; i < received.size(); ++i)
    acc |= static_cast<unsigned char>(received[i] ^ expected[i]);
  return acc == 0;
}

HeadVerdict check_request_head(McpState& state, const RequestHead& head) {
  if (!path_is_mcp(head.target)) return {error_response(404, texts::kNotFound), false};
  if (!host_allowed(head.host)) return {error_response(403, texts::kHostNotAllowed), false};
  if (head.has_origin) return {error_response(403, texts::kBrowserRequests), false};
  std::string key = mcp_key(state);
  // No key at all (no random source): nothing may pass, not even "Bearer ".
  if (key.empty() || !keys_equal(head.authorization, "Bearer " + key))
    return {error_response(401, texts::kWrongKey), false};
  if (head.method == "DELETE") {
    state.remove_session(head.session_id);
    return {json_response(200, "{}"), true};
  }
  if (head.method != "POST") {
    return {error_response(405, texts::kPostOnly,
                           std::pair{std::string("allow"), std::string(texts::kAllowedMethods)}),
            true};
  }
  return {std::nullopt, true};
}

McpResponse handle_request_body(McpState& state, std::string_view body,
                                const std::string& session_id) {
  auto parsed = parse_request_body(body);
  if (!parsed) return json_response(400, dump_compact(jsonrpc_error(nullptr, -32700, texts::kParseError)));

  Json responses = Json::array();
  std::optional<std::string> new_session;
  auto handle = [&](const Json& message) {
    auto outcome = handle_jsonrpc_message(state, message, session_id);
    if (outcome.answer) responses.push_back(std::move(*outcome.answer));
    if (outcome.new_session_id) new_session = std::move(outcome.new_session_id);
  };
  bool batch = parsed->is_array();
  if (batch) {
    for (const auto& message : *parsed) handle(message);
  } else {
    handle(*parsed);
  }

  std::optional<std::pair<std::string, std::string>> extra;
  if (new_session) extra = std::pair{std::string("mcp-session-id"), std::move(*new_session)};
  if (responses.empty()) return json_response(202, {}, std::move(extra));
  return json_response(200, dump_compact(batch ? responses : responses[0]), std::move(extra));
}

McpResponse too_large_response() {
  return error_response(413, texts::kTooLarge);
}

}  // namespace tamsolix::mcp
