#pragma once

// The two API dialects as this program writes its requests and reads the
// answers: the OpenAI-compatible Chat Completions API and Anthropic's Messages
// API. Pure: no I/O, so the shapes can be checked without a server.

#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "ai/completion_types.h"
#include "ai/provider.h"
#include "net/http_client.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::ai {

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// One POST: address, headers (without Content-Type) and JSON body.
struct WireRequest {
  std::string url;
  net::Headers headers;
  Json body;
};

// POST base_url + "/chat/completions", "Authorization: Bearer <key>" when the
// provider has a key.
WireRequest openai_request(const AiProvider& provider, const CompletionRequest& request);
// The text of "/choices/0/message/content", the model and "usage".
Result<Completion, AiError> read_openai_answer(std::string_view body,
                                               const CompletionRequest& request);

// POST base_url + "/messages" with "anthropic-version" and, when the provider
// has a key, "x-api-key".
WireRequest anthropic_request(const AiProvider& provider, const CompletionRequest& request);
// The "text" blocks of "content", joined, the model and "usage".
Result<Completion, AiError> read_anthropic_answer(std::string_view body,
                                                  const CompletionRequest& request);

WireRequest wire_request(const AiProvider& provider, const CompletionRequest& request);
Result<Completion, AiError> read_wire_answer(Wire wire, std::string_view body,
                                             const CompletionRequest& request);

// The headers that carry the key in the provider's dialect (and, for
// Anthropic, the API version); used by the model list too.
net::Headers auth_headers(const AiProvider& provider);

}  // namespace tamsolix::ai
