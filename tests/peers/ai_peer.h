#pragma once

// A stand-in for AI providers on 127.0.0.1, speaking both public APIs as
// documented, under the path prefix "/v1":
//   POST /v1/chat/completions  OpenAI-compatible, "Authorization: Bearer <key>"
//   POST /v1/messages          Anthropic, "x-api-key" and "anthropic-version"
//   GET  /v1/models            the OpenAI list, or the Anthropic list when the
//                              request carries "anthropic-version"
// With a key set, a request without it gets the API's own 401 error body.
// Scripted answers are given first, one per request, in order; after them
// every completion is answered with a fixed text and every list with the
// configured models. The request log is the HttpPeer's.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/http_peer.h"
#include "util/json.h"

namespace tamsolix::peers {

struct AiPeerOptions {
  std::optional<std::string> key;  // none: no key is checked
  std::string text = "ready";      // the default answer's text
  std::string model;               // the answering model; empty: the requested one
  std::vector<std::string> models = {"alpha-model", "beta-model"};
  std::uint64_t in_tokens = 12;
  std::uint64_t out_tokens = 3;
  std::optional<std::filesystem::path> log_file;  // one JSON line per request
};

class AiPeer {
 public:
  explicit AiPeer(AiPeerOptions options = {});
  AiPeer(const AiPeer&) = delete;
  AiPeer& operator=(const AiPeer&) = delete;

  std::uint16_t port() const { return http_.port(); }
  // "http://127.0.0.1:<port>/v1": the base address to configure.
  std::string base_url() const { return http_.base_url() + "/v1"; }

  // The next answers, one per request, before the default ones return.
  void script(PeerResponse response);
  std::size_t scripted_left() const;
  // The next answers to completion requests only; model lists keep their
  // default answer. For callers that list models a number of times they do
  // not control (a page that reloads), before the completions that matter.
  void script_completion(PeerResponse response);

  // Completion requests that no script answers go to `respond` first; when
  // it gives no answer, the default one is sent. For a provider whose answer
  // depends on what it is sent.
  using Responder = std::function<std::optional<PeerResponse>(const PeerRequest&)>;
  void respond_with(Responder respond);

  std::vector<PeerRequest> requests() const { return http_.requests(); }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    return http_.wait_for_requests(n, limit);
  }
  void clear_requests() { http_.clear_requests(); }

 private:
  PeerResponse answer(const PeerRequest& request);
  PeerResponse default_answer(const PeerRequest& request);
  void write_log(const PeerRequest& request);

  AiPeerOptions options_;
  mutable std::mutex mu_;
  std::deque<PeerResponse> scripted_;     // GUARDED_BY(mu_)
  std::deque<PeerResponse> completions_;  // GUARDED_BY(mu_)
  Responder respond_;                     // GUARDED_BY(mu_)
  std::ofstream log_;                     // GUARDED_BY(mu_)
  HttpPeer http_;                         // last: it calls answer() until it is gone
};

// Answers in each API's documented shape.

// A chat completion; `content` is a string or null, `usage` an object or null
// (then the member is left out).
PeerResponse openai_completion(std::string_view model, const Json& content,
                               std::string_view finish_reason = "stop",
                               const Json& usage = Json{{"prompt_tokens", 12},
                                                        {"completion_tokens", 3},
                                                        {"total_tokens", 15}});
// A message with the given content blocks; `usage` an object or null.
PeerResponse anthropic_message(std::string_view model, const Json& blocks,
                               std::string_view stop_reason = "end_turn",
                               const Json& usage = Json{{"input_tokens", 12},
                                                        {"output_tokens", 3}});
Json text_block(std::string_view text);

// {"error": {"message", "type", "param": null, "code"}}
PeerResponse openai_error(int status, std::string_view message,
                          std::string_view type = "invalid_request_error",
                          const Json& code = nullptr);
// {"type": "error", "error": {"type", "message"}}
PeerResponse anthropic_error(int status, std::string_view type, std::string_view message);
// Google's OpenAI-compatible endpoint: an array holding one {"error": {...}}.
PeerResponse gemini_error(int status, std::string_view message, std::string_view status_word);
// A body that is not JSON, such as a proxy's error page.
PeerResponse plain_answer(int status, std::string body);

// {"object": "list", "data": [{"id", "object": "model", "created", "owned_by"}]}
PeerResponse openai_models(const std::vector<std::string>& ids);
// {"data": [{"type": "model", "id", "display_name", "created_at"}], "has_more", ...}
PeerResponse anthropic_models(const std::vector<std::string>& ids);

// The connection closed without an answer.
PeerResponse dropped_connection();

PeerResponse with_retry_after(PeerResponse response, std::string value);
PeerResponse held_for(PeerResponse response, std::chrono::milliseconds delay);

}  // namespace tamsolix::peers
