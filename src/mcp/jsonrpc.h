#pragma once

// The JSON-RPC 2.0 layer of the connector: one message in, at most one answer
// (and, from "initialize", a new session id) out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::mcp {

class McpState;

struct JsonRpcOutcome {
  std::optional<Json> answer;
  std::optional<std::string> new_session_id;
};

// May wait long inside "tools/call" (an ask to the person).
JsonRpcOutcome handle_jsonrpc_message(McpState& state, const Json& message,
                                      const std::string& session_id);

Json jsonrpc_result(Json id, Json result);
Json jsonrpc_error(Json id, std::int64_t code, std::string_view message);

// 32 lower-case hexadecimal characters from 16 random bytes; fails only when
// the random source fails.
Result<std::string> new_session_id();

// A request body as one JSON value: UTF-8, only white space after the value,
// nesting at most 128 levels; none when it is not.
std::optional<Json> parse_request_body(std::string_view body);
inline constexpr int kMaxNesting = 128;

// The answer to "initialize": the chosen protocol version.
std::string_view choose_protocol_version(std::string_view requested);

}  // namespace tamsolix::mcp
