#pragma once

// The JSON-RPC 2.0 layer of the connector: one message in, at most one answer
// (and, from "initialize", a new session id) out.

#include <cstdint>
#include <functional>
#include <map>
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

// May wait long inside "tools/call" (an ask to the person); `peer_gone`
// tells such a wait whether the request's connection is still there, and
// `key_generation` is that of the key the request passed (0: none tested).
// Once that key is withdrawn (McpState::key_withdrawn) the message runs
// nothing: a tool call is answered "not allowed" as an ask is, another
// message that would be answered gets the error kKeyReplacedCode.
JsonRpcOutcome handle_jsonrpc_message(McpState& state, const Json& message,
                                      const std::string& session_id,
                                      std::function<bool()> peer_gone = {},
                                      std::uint64_t key_generation = 0);

// The error for a message of a request whose key was replaced.
inline constexpr std::int64_t kKeyReplacedCode = -32001;

Json jsonrpc_result(Json id, Json result);
Json jsonrpc_error(Json id, std::int64_t code, std::string_view message);

// 32 lower-case hexadecimal characters from 16 random bytes; fails only when
// the random source fails.
Result<std::string> new_session_id();

// The ids of the messages of a body as they were written, by message index
// (0 for a single message), for those ids that the JSON value would write
// otherwise: numbers with a fraction or an exponent, and integers beyond 64
// bits. An id is echoed exactly as sent.
using RawIds = std::map<std::size_t, std::string>;

// A request body as one JSON value: UTF-8, only white space after the value,
// nesting at most 128 levels; none when it is not. Fills `raw_ids` when given.
std::optional<Json> parse_request_body(std::string_view body, RawIds* raw_ids = nullptr);
inline constexpr int kMaxNesting = 128;

// The answer to "initialize": the chosen protocol version.
std::string_view choose_protocol_version(std::string_view requested);

}  // namespace tamsolix::mcp
