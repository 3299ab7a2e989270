#include "mcp/jsonrpc.h"

#include <algorithm>
#include <vector>

#include "mcp/asks.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "mcp/tool_catalogue.h"
#include "util/random_bytes.h"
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

// Reads a body once more, as events, for the written form of the message ids
// that came out as floating-point numbers (only those can be written back
// differently). A later "id" of the same object replaces an earlier one, as
// in the parsed value.
class RawIdReader {
 public:
  explicit RawIdReader(RawIds& out) : out_(out) {}

  bool null() { return other_value(); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(Json::number_integer_t) { return other_value(); }
  bool number_unsigned(Json::number_unsigned_t) { return other_value(); }
  bool number_float(Json::number_float_t, const std::string& written) {
    if (value_starts()) out_[message_] = written;
    return true;
  }
  bool string(std::string&) { return other_value(); }
  bool binary(Json::binary_t&) { return other_value(); }
  bool start_object(std::size_t) {
    (void)other_value();
    bool message = levels_.empty() || (levels_.size() == 1 && levels_[0].array);
    levels_.push_back({false, message, false});
    return true;
  }
  bool key(std::string& name) {
    if (levels_.back().message) levels_.back().at_id = name == "id";
    return true;
  }
  bool end_object() { return pop(); }
  bool start_array(std::size_t) {
    (void)other_value();
    levels_.push_back({true, false, false});
    return true;
  }
  bool end_array() { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct Level {
    bool array;
    bool message;  // an object that is a message: the body, or an element of a batch
    bool at_id;    // the next value is the message's id
  };

  // Called as each value begins; whether it is a message's id.
  bool value_starts() {
    if (levels_.size() == 1 && levels_[0].array) message_ = next_message_++;
    if (levels_.empty() || levels_.back().array) return false;
    bool id = levels_.back().at_id;
    levels_.back().at_id = false;
    return id;
  }
  bool other_value() {
    if (value_starts()) out_.erase(message_);
    return true;
  }
  bool pop() {
    levels_.pop_back();
    return true;
  }

  RawIds& out_;
  std::vector<Level> levels_;
  std::size_t message_ = 0;
  std::size_t next_message_ = 0;
};

bool has_float_id(const Json& message) {
  const Json& id = member(message, "id");
  return id.is_number_float();
}

std::string client_name(const Json& params) {
  const Json& info = member(params, "clientInfo");
  const Json& name = member(info, "name");
  if (name.is_string())
    return util::truncate_chars(name.get_ref<const std::string&>(), kMaxClientChars);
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

bool answered_without_id(const std::string& method) {
  return method == "ping" || method == "initialize" || method == "tools/list" ||
         method == "tools/call";
}

// A message of a request whose key "New key" replaced (or is replacing):
// nothing of it runs. A tool call is answered as the old key's asks are; any
// other message that would get an answer gets the error.
JsonRpcOutcome refuse_for_replaced_key(Json id, const std::string& method) {
  if (method.rfind("notifications/", 0) == 0) return {};
  if (id.is_null() && !answered_without_id(method)) return {};
  if (method == "tools/call")
    return {jsonrpc_result(std::move(id), tool_result(texts::kNotAllowed, true)), std::nullopt};
  return {jsonrpc_error(std::move(id), kKeyReplacedCode, texts::kKeyReplaced), std::nullopt};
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
  TRY(bytes, util::random_bytes(16));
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

std::optional<Json> parse_request_body(std::string_view body, RawIds* raw_ids) {
  if (!nesting_within_limit(body)) return std::nullopt;
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  if (raw_ids) {
    bool any = value.is_array() ? std::any_of(value.begin(), value.end(), has_float_id)
                                : has_float_id(value);
    if (any) {
      RawIdReader reader(*raw_ids);
      (void)Json::sax_parse(body.begin(), body.end(), &reader);
    }
  }
  return value;
}

JsonRpcOutcome handle_jsonrpc_message(McpState& state, const Json& message,
                                      const std::string& session_id,
                                      std::function<bool()> peer_gone,
                                      std::uint64_t key_generation) {
  Json id = member(message, "id");
  bool has_id = !id.is_null();
  const Json& method_value = member(message, "method");
  if (!method_value.is_string()) {
    if (has_id) return {jsonrpc_error(std::move(id), -32600, texts::kInvalidRequest), std::nullopt};
    return {};
  }
  const std::string& method = method_value.get_ref<const std::string&>();
  // Checked for each message as it comes up, so that after "New key" neither
  // the rest of a batch that waited behind an ask nor a body that arrived
  // after the change runs anything.
  if (state.key_withdrawn(key_generation)) return refuse_for_replaced_key(std::move(id), method);
  const Json& params = member(message, "params");
  if (method.rfind("notifications/", 0) == 0) {
    // The client gave up on a call of its own: its ask, if one waits, goes.
    if (method == "notifications/cancelled")
      withdraw_ask(state, session_id, member(params, "requestId"));
    return {};
  }

  if (method == "ping") return {jsonrpc_result(std::move(id), Json::object()), std::nullopt};
  if (method == "initialize") return initialize(state, id, params);
  if (method == "tools/list") {
    return {jsonrpc_result(std::move(id), Json::object({{"tools", mcp_tool_list(state)}})),
            std::nullopt};
  }
  if (method == "tools/call") {
    auto outcome =
        call_tool(state, params, AskOrigin{session_id, id, std::move(peer_gone), key_generation});
    if (auto* unknown = std::get_if<UnknownTool>(&outcome)) {
      return {jsonrpc_error(std::move(id), -32602,
                            std::string(texts::kUnknownTool) + util::quote_start(unknown->name)),
              std::nullopt};
    }
    return {jsonrpc_result(std::move(id), std::move(std::get<Json>(outcome))), std::nullopt};
  }
  if (!has_id) return {};
  return {jsonrpc_error(std::move(id), -32601,
                        std::string(texts::kMethodNotFound) + util::quote_start(method)),
          std::nullopt};
}

}  // namespace tamsolix::mcp
