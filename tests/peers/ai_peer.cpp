/*
 * Answers HTTP requests in the shapes of the OpenAI and Anthropic APIs. A request is logged, then
 * offered to the general script queue, the completion queue and the responder, in that order; what
 * none of them takes gets a default answer built from the options. One mutex covers the queues,
 * the responder and the log, while the options stay unchanged after construction and are read
 * without it. The free functions at the end build response bodies, for the defaults here and for
 * callers that script their own.
 */
#include "peers/ai_peer.h"

namespace tamsolix::peers {
namespace {

constexpr std::string_view kPrefix = "/v1";

PeerResponse json_answer(int status, const Json& body) {
  return PeerResponse::json(status, body.dump());
}

// The key check of each API, as its documentation describes the failure.
std::optional<PeerResponse> refuse_key(const PeerRequest& request, const std::string& key,
                                       bool anthropic) {
  if (anthropic) {
    // A missing header compares unequal to any key, even an empty one, so it is refused like a
    // wrong key.
    if (request.header("x-api-key") == key) return std::nullopt;
    return anthropic_error(401, "authentication_error", "invalid x-api-key");
  }
  if (request.header("authorization") == "Bearer " + key) return std::nullopt;
  return openai_error(401, "Incorrect API key provided.", "invalid_request_error",
                      "invalid_api_key");
}

// A missing or non-string model gives an empty string instead of an exception, so the request
// still gets an answer.
std::string requested_model(const Json& body) {
  auto it = body.find("model");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The members are built in the order the class declares them: log_ reads options_, and http_ comes
// last because its handler uses all the others. The handler captures this, so the object must stay
// at its address. Append mode keeps the lines of earlier runs.
AiPeer::AiPeer(AiPeerOptions options)
    : options_(std::move(options)),
      log_(options_.log_file ? std::ofstream(*options_.log_file, std::ios::app) : std::ofstream()),
      http_([this](const PeerRequest& r) { return answer(r); }) {}

// Takes the next request of whatever method or path, so a model list request can use up an answer
// meant for a completion; script_completion avoids that.
void AiPeer::script(PeerResponse response) {
  std::lock_guard lock(mu_);
  scripted_.push_back(std::move(response));
}

void AiPeer::script_completion(PeerResponse response) {
  std::lock_guard lock(mu_);
  completions_.push_back(std::move(response));
}

// Counts both queues together, so zero means that every scripted answer has been handed out.
std::size_t AiPeer::scripted_left() const {
  std::lock_guard lock(mu_);
  return scripted_.size() + completions_.size();
}

// The caller must hold mu_; locking it here again would deadlock.
void AiPeer::write_log(const PeerRequest& request) {
  if (!log_.is_open()) return;
  Json headers = Json::object();
  // Assignment by name means that a header sent twice is logged with its last value only.
  for (const auto& [k, v] : request.headers) headers[k] = v;
  Json line = {{"method", request.method},
               {"target", request.target},
               {"headers", headers},
               {"body", request.body}};
  // Flushed per request, so that another process can read the line while this one is still
  // running.
  log_ << line.dump() << "\n" << std::flush;
}

void AiPeer::respond_with(Responder respond) {
  std::lock_guard lock(mu_);
  respond_ = std::move(respond);
}

PeerResponse AiPeer::answer(const PeerRequest& request) {
  {
    // Held from logging to choosing, so that with concurrent requests the log lines stay whole and
    // come in the same order as the scripted answers are handed out.
    std::lock_guard lock(mu_);
    write_log(request);
    if (!scripted_.empty()) {
      PeerResponse next = std::move(scripted_.front());
      scripted_.pop_front();
      return next;
    }
    bool completion =
        request.method == "POST" && (request.path == std::string(kPrefix) + "/chat/completions" ||
                                     request.path == std::string(kPrefix) + "/messages");
    if (completion && !completions_.empty()) {
      PeerResponse next = std::move(completions_.front());
      completions_.pop_front();
      return next;
    }
    if (completion && respond_) {
      // The responder runs under mu_, so it must not call script, script_completion, scripted_left
      // or respond_with on this peer, which would deadlock. An empty optional falls through to the
      // default answer.
      if (auto answer = respond_(request)) return std::move(*answer);
    }
  }
  return default_answer(request);
}

PeerResponse AiPeer::default_answer(const PeerRequest& request) {
  if (!request.path.starts_with(kPrefix)) return openai_error(404, "Unknown path.");
  // "/v1/models" becomes "/models". The view points into request.path and is valid only as long as
  // the request is.
  std::string_view path = std::string_view(request.path).substr(kPrefix.size());
  // Both APIs share the path of the model list, so the presence of this header, whatever its
  // value, decides which list and which key check apply.
  bool anthropic_headers = request.header("anthropic-version").has_value();

  if (request.method == "GET" && path == "/models") {
    if (options_.key) {
      if (auto refused = refuse_key(request, *options_.key, anthropic_headers)) return *refused;
    }
    return anthropic_headers ? anthropic_models(options_.models) : openai_models(options_.models);
  }

  bool chat = request.method == "POST" && path == "/chat/completions";
  bool messages = request.method == "POST" && path == "/messages";
  if (!chat && !messages) return openai_error(404, "Unknown request URL: " + request.path);

  // Checked before the key: a request that lacks both the version and the key gets this 400, not a
  // 401.
  if (messages && !anthropic_headers)
    return anthropic_error(400, "invalid_request_error", "anthropic-version: header is required");
  if (options_.key) {
    // Here the path picks the key header, not anthropic-version: a chat completion needs the
    // Bearer key even if it carries the Anthropic header.
    if (auto refused = refuse_key(request, *options_.key, messages)) return *refused;
  }
  // With exceptions off, malformed or empty text yields a discarded value, which gets the same 400
  // as a body without messages. The object test comes before the lookup, so an array or a number
  // is refused too.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("messages")) {
    return messages ? anthropic_error(400, "invalid_request_error", "messages: Field required")
                    : openai_error(400, "'messages' is a required property");
  }
  std::string model = options_.model.empty() ? requested_model(body) : options_.model;
  if (messages) {
    return anthropic_message(
        model, Json::array({text_block(options_.text)}), "end_turn",
        {{"input_tokens", options_.in_tokens}, {"output_tokens", options_.out_tokens}});
  }
  return openai_completion(model, options_.text, "stop",
                           {{"prompt_tokens", options_.in_tokens},
                            {"completion_tokens", options_.out_tokens},
                            {"total_tokens", options_.in_tokens + options_.out_tokens}});
}

PeerResponse openai_completion(std::string_view model, const Json& content,
                               std::string_view finish_reason, const Json& usage) {
  Json message = {{"role", "assistant"}, {"content", content}};
  Json choice = {{"index", 0}, {"message", message}, {"finish_reason", finish_reason}};
  // The id and time are constants, so equal arguments give equal bodies. Json::array keeps choices
  // a list although it holds a single element.
  Json body = {{"id", "chatcmpl-peer"},
               {"object", "chat.completion"},
               {"created", 1735689600},
               {"model", model},
               {"choices", Json::array({choice})}};
  if (!usage.is_null()) body["usage"] = usage;
  return json_answer(200, body);
}

PeerResponse anthropic_message(std::string_view model, const Json& blocks,
                               std::string_view stop_reason, const Json& usage) {
  Json body = {{"id", "msg_peer"},        {"type", "message"}, {"role", "assistant"},
               {"model", model},          {"content", blocks}, {"stop_reason", stop_reason},
               {"stop_sequence", nullptr}};
  if (!usage.is_null()) body["usage"] = usage;
  return json_answer(200, body);
}

Json text_block(std::string_view text) { return {{"type", "text"}, {"text", text}}; }

// A null code stays in the body as null; it is not left out.
PeerResponse openai_error(int status, std::string_view message, std::string_view type,
                          const Json& code) {
  Json error = {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}};
  return json_answer(status, Json{{"error", error}});
}

PeerResponse anthropic_error(int status, std::string_view type, std::string_view message) {
  return json_answer(status,
                     Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

PeerResponse gemini_error(int status, std::string_view message, std::string_view status_word) {
  Json error = {{"code", status}, {"message", message}, {"status", status_word}};
  // The outer array is deliberate: a client that expects an object at the top level must cope with
  // this shape.
  return json_answer(status, Json::array({Json{{"error", error}}}));
}

PeerResponse plain_answer(int status, std::string body) {
  PeerResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

PeerResponse openai_models(const std::vector<std::string>& ids) {
  // Starts as an array, so that no ids give [] and not null. The order of ids is kept.
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back(
        {{"id", id}, {"object", "model"}, {"created", 1735689600}, {"owned_by", "peer"}});
  }
  return json_answer(200, Json{{"object", "list"}, {"data", data}});
}

PeerResponse anthropic_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back({{"type", "model"},
                    {"id", id},
                    {"display_name", id},
                    {"created_at", "2025-01-01T00:00:00Z"}});
  }
  // An empty list has no first or last element to read, so both ids become null; with one model
  // they are the same.
  Json body = {{"data", data},
               {"has_more", false},
               {"first_id", ids.empty() ? Json(nullptr) : Json(ids.front())},
               {"last_id", ids.empty() ? Json(nullptr) : Json(ids.back())}};
  return json_answer(200, body);
}

// Only sets a flag on the response, so it can be scripted like any other answer.
PeerResponse dropped_connection() {
  PeerResponse r;
  r.drop = true;
  return r;
}

// Takes and returns the response by value, so that it can be nested with held_for around any
// builder.
PeerResponse with_retry_after(PeerResponse response, std::string value) {
  response.headers.emplace_back("Retry-After", std::move(value));
  return response;
}

PeerResponse held_for(PeerResponse response, std::chrono::milliseconds delay) {
  response.delay = delay;
  return response;
}

}  // namespace tamsolix::peers
