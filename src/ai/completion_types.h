#pragma once

// What goes into a completion call and what comes out of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tamsolix::ai {

struct ChatMessage {
  std::string role;
  std::string content;
};

// Owned by the caller and lent to the call.
struct CompletionRequest {
  std::string model;                  // sent as written
  std::optional<std::string> system;  // absent: none is sent
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 0;  // adjusted per provider (max_tokens_to_send)
};

// What the provider answered.
struct Completion {
  std::string text;   // untrimmed
  std::string model;  // as the answer names it, else the requested model
  std::uint64_t in_tokens = 0;
  std::uint64_t out_tokens = 0;
  std::optional<double> reported_cost_usd;  // only OpenAI-compatible "usage.cost"
};

// A successful call.
struct AiAnswer {
  Completion completion;
  std::optional<double> cost_usd;  // the cost counted for the call; none: unknown
  std::uint64_t ms = 0;            // from the start of the call to the usage row
};

// A request with one "user" message holding the prompt.
CompletionRequest build_completion_request(std::string model, std::optional<std::string> system,
                                           std::string prompt, std::uint32_t max_tokens);

// The output allowance sent: the request's, plus 2048 for a "gemini-3" model
// on the "gemini" provider, whose thinking counts against it.
std::uint64_t max_tokens_to_send(std::string_view provider, const CompletionRequest& request);

// {"text", "model", "inTokens", "outTokens", "reportedCostUsd"}
Json completion_json(const Completion& completion);
// {"response": completion_json, "costUsd", "ms"}
Json answer_json(const AiAnswer& answer);

}  // namespace tamsolix::ai
