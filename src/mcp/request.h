#pragma once

// The request handler of the connector's HTTP endpoint, apart from the HTTP
// server itself: the tests on a request's head in their fixed order (path,
// Host, Origin, key, method), then the body as JSON-RPC messages.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamsolix::mcp {

class McpState;

// What the handler reads of a request head. Header values that hold a byte
// outside visible ASCII and tab count as the empty text, like missing ones.
struct RequestHead {
  std::string method;  // as sent, e.g. "POST"
  std::string target;
  std::string host;
  bool has_origin = false;
  std::string authorization;
  std::string session_id;
};

struct McpResponse {
  int status = 200;
  std::optional<std::pair<std::string, std::string>> extra_header;
  std::string body;  // empty for 202
};

// The answer built from a status and a JSON text (compact, keys sorted).
McpResponse json_response(int status, std::string body,
                          std::optional<std::pair<std::string, std::string>> extra = {});

// The first visible-ASCII value, or the empty text.
std::string header_value_or_empty(std::string_view raw);

bool path_is_mcp(std::string_view target);
bool host_allowed(std::string_view host);
// Constant-time for texts of equal length.
bool keys_equal(std::string_view received, std::string_view expected);
// Whether an Authorization value is "Bearer " and `key`, the scheme in any
// case; the key's comparison is constant-time.
bool bearer_key_matches(std::string_view authorization, std::string_view key);

struct HeadVerdict {
  // Set when the request is answered without its body (a refusal, a DELETE).
  std::optional<McpResponse> answer;
  // The generation of the key the request passed (McpState::key_generation);
  // 0 when it did not pass the key test.
  std::uint64_t key_generation = 0;
};

// Steps 1 to 7: the tests that come before any byte of the body is read.
HeadVerdict check_request_head(McpState& state, const RequestHead& head);

// Steps 9 to 11 for a POST whose body was read in full (at most 1 MiB).
// `peer_gone` tells a tool call that waits for the person whether the
// request's connection is still there; `key_generation` is the verdict's.
McpResponse handle_request_body(McpState& state, std::string_view body,
                                const std::string& session_id,
                                const std::function<bool()>& peer_gone = {},
                                std::uint64_t key_generation = 0);

// The answer to a body that could not be read in full or was over the limit.
McpResponse too_large_response();

inline constexpr std::uint64_t kBodyLimit = 1048576;
// At most this many messages in one batch; a larger batch is refused whole.
inline constexpr std::size_t kMaxBatch = 100;
// At most this many bytes of answers in one response. A message runs only
// while kAnswerReserve bytes are left; an answer that does not fit becomes
// an error for its message.
inline constexpr std::size_t kAnswerLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kAnswerReserve = 64 * 1024;

}  // namespace tamsolix::mcp
