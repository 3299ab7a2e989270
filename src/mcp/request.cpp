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

// An answer as JSON text, its id written as the message wrote it when
// `raw_id` holds that form. The envelopes put "id" first in a result and
// just before "jsonrpc" at the end of an error.
std::string answer_text(Json answer, const std::optional<std::string>& raw_id) {
  if (!raw_id || !answer.is_object()) return dump_compact(answer);
  answer["id"] = nullptr;
  std::string text = dump_compact(answer);
  constexpr std::string_view kLead = R"({"id":null,)";
  constexpr std::string_view kTail = R"(,"id":null,"jsonrpc":"2.0"})";
  constexpr std::size_t kNullAt = 6;  // after {"id": and after ,"id":
  constexpr std::size_t kNull = 4;
  if (text.starts_with(kLead)) {
    text.replace(kNullAt, kNull, *raw_id);
  } else if (text.ends_with(kTail)) {
    text.replace(text.size() - kTail.size() + kNullAt, kNull, *raw_id);
  }
  return text;
}

Json too_large_error(Json id) {
  return jsonrpc_error(std::move(id), -32603,
                       util::format_text(texts::kAnswerTooLarge, {std::to_string(kAnswerLimit)}));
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

bool bearer_key_matches(std::string_view authorization, std::string_view key) {
  // HTTP compares the scheme without regard to case ("bearer KEY" is the
  // same credential); one blank after it, and the key byte for byte.
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() != kScheme.size() + key.size()) return false;
  bool scheme = util::equals_ignoring_ascii_case(authorization.substr(0, kScheme.size()), kScheme);
  // The key is compared whatever the scheme, so the time taken tells nothing.
  bool same_key = keys_equal(authorization.substr(kScheme.size()), key);
  return scheme && same_key;
}

HeadVerdict check_request_head(McpState& state, const RequestHead& head) {
  if (!path_is_mcp(head.target)) return {error_response(404, texts::kNotFound), 0};
  if (!host_allowed(head.host)) return {error_response(403, texts::kHostNotAllowed), 0};
  if (head.has_origin) return {error_response(403, texts::kBrowserRequests), 0};
  // The generation before the key: should a new key come in between, the
  // request is taken for one of the old key (and ends with it), never the
  // other way round.
  std::uint64_t generation = state.key_generation();
  std::string key = mcp_key(state);
  // No key at all (no random source): nothing may pass, not even "Bearer ".
  if (key.empty() || !bearer_key_matches(head.authorization, key))
    return {error_response(401, texts::kWrongKey), 0};
  if (head.method == "DELETE") {
    state.remove_session(head.session_id);
    return {json_response(200, "{}"), generation};
  }
  if (head.method != "POST") {
    return {error_response(405, texts::kPostOnly,
                           std::pair{std::string("allow"), std::string(texts::kAllowedMethods)}),
            generation};
  }
  return {std::nullopt, generation};
}

McpResponse handle_request_body(McpState& state, std::string_view body,
                                const std::string& session_id,
                                const std::function<bool()>& peer_gone,
                                std::uint64_t key_generation) {
  RawIds raw_ids;
  auto parsed = parse_request_body(body, &raw_ids);
  if (!parsed)
    return json_response(400, dump_compact(jsonrpc_error(nullptr, -32700, texts::kParseError)));
  bool batch = parsed->is_array();
  if (batch && parsed->size() > kMaxBatch) {
    return json_response(
        400, dump_compact(jsonrpc_error(
                 nullptr, -32600,
                 util::format_text(texts::kBatchTooLarge, {std::to_string(kMaxBatch)}))));
  }

  // Each answer is written out as soon as it is made, and their sum is
  // bounded: a message is run only while a small answer still fits, and an
  // answer that does not fit is replaced by the error (only the lists of
  // the read tools grow that large; a change answers a short sentence).
  std::string answers;
  std::size_t count = 0;
  std::optional<std::string> new_session;
  std::size_t index = 0;
  auto room = [&] { return answers.size() < kAnswerLimit ? kAnswerLimit - answers.size() : 0; };
  auto handle = [&](const Json& message) {
    std::size_t at = index++;
    std::optional<std::string> raw;
    if (auto it = raw_ids.find(at); it != raw_ids.end()) raw = it->second;
    std::string text;
    if (room() < kAnswerReserve) {
      Json id = message.is_object() ? message.value("id", Json()) : Json();
      if (id.is_null()) return;
      text = answer_text(too_large_error(std::move(id)), raw);
    } else {
      auto outcome = handle_jsonrpc_message(state, message, session_id, peer_gone, key_generation);
      if (outcome.new_session_id) new_session = std::move(outcome.new_session_id);
      if (!outcome.answer) return;
      Json id = outcome.answer->value("id", Json());
      text = answer_text(std::move(*outcome.answer), raw);
      if (text.size() > room()) text = answer_text(too_large_error(std::move(id)), raw);
    }
    if (count++ > 0) answers += ',';
    answers += text;
  };
  if (batch) {
    for (const auto& message : *parsed) handle(message);
  } else {
    handle(*parsed);
  }

  std::optional<std::pair<std::string, std::string>> extra;
  if (new_session) extra = std::pair{std::string("mcp-session-id"), std::move(*new_session)};
  if (count == 0) return json_response(202, {}, std::move(extra));
  if (batch) answers = "[" + answers + "]";
  return json_response(200, std::move(answers), std::move(extra));
}

McpResponse too_large_response() { return error_response(413, texts::kTooLarge); }

}  // namespace tamsolix::mcp
