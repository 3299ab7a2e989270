/*
 * Turns a completion request into one HTTP POST in the provider's dialect, and the body of the
 * answer back into a Completion. wire_request and read_wire_answer choose the dialect by the same
 * Wire value, so an answer has to be read with the wire its request was built for. Both readers
 * parse first, then look for the text, and fill in model and token counts only once the text is
 * known not to be blank. Nothing is kept between calls; the readers take the request again just to
 * fall back on its model name.
 */
#include "ai/wire.h"

#include "ai/ai_json.h"
#include "ai/ai_texts.h"

namespace tamsolix::ai {
namespace {

Json message_json(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

// A body that does not parse, such as an HTML page, becomes an unreadable error with the parser's
// own message after the prefix.
Result<Json, AiError> parse_answer(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed)
    return fail(AiError::unreadable(std::string(texts::kNotJsonPrefix) + parsed.error()));
  return std::move(*parsed);
}

// The name the server reports wins over the requested one; a missing or non-string "model" falls
// back to the request.
std::string answer_model(const Json& root, const CompletionRequest& request) {
  if (root.is_object()) {
    auto it = root.find("model");
    if (it != root.end() && it->is_string()) return it->get<std::string>();
  }
  return request.model;
}

}  // namespace

// Whether a key exists decides here, not what it holds: an empty key still yields "Bearer " with
// nothing after it.
net::Headers auth_headers(const AiProvider& provider) {
  net::Headers h;
  if (provider.wire == Wire::kAnthropic) {
    h.emplace_back("anthropic-version", std::string(kAnthropicVersion));
    if (provider.api_key) h.emplace_back("x-api-key", *provider.api_key);
  } else if (provider.api_key) {
    h.emplace_back("Authorization", "Bearer " + *provider.api_key);
  }
  return h;
}

WireRequest openai_request(const AiProvider& provider, const CompletionRequest& request) {
  Json messages = Json::array();
  // In this dialect the system prompt is an ordinary message and has to come before the
  // conversation.
  if (request.system) messages.push_back(message_json("system", *request.system));
  for (const auto& m : request.messages) messages.push_back(message_json(m.role, m.content));

  Json body = Json::object();
  body["model"] = request.model;
  body["messages"] = std::move(messages);
  // OpenAI's newer models refuse "max_tokens"; other servers only know it.
  body[provider.provider == "openai" ? "max_completion_tokens" : "max_tokens"] =
      max_tokens_to_send(provider.provider, request);
  // Asks for the usage accounting whose "cost" read_openai_answer picks up.
  if (provider.provider == "openrouter") body["usage"] = Json{{"include", true}};
  return {provider.base_url + "/chat/completions", auth_headers(provider), std::move(body)};
}

Result<Completion, AiError> read_openai_answer(std::string_view body,
                                               const CompletionRequest& request) {
  TRY(root, parse_answer(body));
  const Json* choice = at_pointer(root, "/choices/0");
  if (!choice) return fail(AiError::unreadable(std::string(texts::kNoChoices)));

  Completion c;
  // Missing or null content becomes empty text, so it ends in the same error as blank text, with
  // the finish reason as the explanation.
  c.text = string_at(*choice, "/message/content").value_or("");
  if (is_blank(c.text)) {
    std::string reason = string_at(*choice, "/finish_reason").value_or("unknown");
    return fail(AiError::unreadable(texts::fill(texts::kNoTextFinish, {reason})));
  }
  c.model = answer_model(root, request);
  if (const Json* usage = at_pointer(root, "/usage"); usage && usage->is_object()) {
    c.in_tokens = count_at(*usage, "/prompt_tokens");
    c.out_tokens = count_at(*usage, "/completion_tokens");
    // Integers count as well as fractions, so a cost of 1 is read as 1.0, while the string "0.1"
    // leaves the cost unset.
    if (const Json* cost = at_pointer(*usage, "/cost"); cost && cost->is_number())
      c.reported_cost_usd = cost->get<double>();
  }
  return c;
}

WireRequest anthropic_request(const AiProvider& provider, const CompletionRequest& request) {
  Json messages = Json::array();
  for (const auto& m : request.messages) messages.push_back(message_json(m.role, m.content));

  Json body = Json::object();
  body["model"] = request.model;
  body["max_tokens"] = max_tokens_to_send(provider.provider, request);
  body["messages"] = std::move(messages);
  // Here the system prompt is a field of the body, not a message.
  if (request.system) body["system"] = *request.system;
  return {provider.base_url + "/messages", auth_headers(provider), std::move(body)};
}

Result<Completion, AiError> read_anthropic_answer(std::string_view body,
                                                  const CompletionRequest& request) {
  TRY(root, parse_answer(body));
  const Json* content = at_pointer(root, "/content");
  if (!content || !content->is_array())
    return fail(AiError::unreadable(std::string(texts::kNoContent)));

  Completion c;
  // Blocks of other types, such as "thinking", are skipped, and the text blocks are joined without
  // a separator: "re" and "ady" give "ready".
  for (const auto& block : *content) {
    if (string_at(block, "/type") != "text") continue;
    if (auto text = string_at(block, "/text")) c.text += *text;
  }
  if (is_blank(c.text)) {
    std::string reason = string_at(root, "/stop_reason").value_or("unknown");
    return fail(AiError::unreadable(texts::fill(texts::kNoTextStop, {reason})));
  }
  c.model = answer_model(root, request);
  c.in_tokens = count_at(root, "/usage/input_tokens");
  c.out_tokens = count_at(root, "/usage/output_tokens");
  return c;
}

// Every wire other than kAnthropic is treated as OpenAI-compatible, here and in read_wire_answer.
WireRequest wire_request(const AiProvider& provider, const CompletionRequest& request) {
  return provider.wire == Wire::kAnthropic ? anthropic_request(provider, request)
                                           : openai_request(provider, request);
}

Result<Completion, AiError> read_wire_answer(Wire wire, std::string_view body,
                                             const CompletionRequest& request) {
  return wire == Wire::kAnthropic ? read_anthropic_answer(body, request)
                                  : read_openai_answer(body, request);
}

}  // namespace tamsolix::ai
