/*
 * Builds the request value for a completion call, works out the output allowance to send, and
 * turns answers into JSON, with the completion's object nested inside the answer's.
 */
#include "ai/completion_types.h"

namespace tamsolix::ai {

CompletionRequest build_completion_request(std::string model, std::optional<std::string> system,
                                           std::string prompt, std::uint32_t max_tokens) {
  CompletionRequest r;
  r.model = std::move(model);
  r.system = std::move(system);
  r.messages.push_back({"user", std::move(prompt)});
  r.max_tokens = max_tokens;
  return r;
}

std::uint64_t max_tokens_to_send(std::string_view provider, const CompletionRequest& request) {
  // Widened to 64 bits first, so adding 2048 to a request near the 32-bit maximum cannot wrap.
  std::uint64_t n = request.max_tokens;
  if (provider != "gemini") return n;
  // Only this view loses its prefix; request.model stays as written. With max_tokens 16,
  // "models/gemini-3-x" gives 2064 and "gemini-2.5-flash" stays 16.
  std::string_view model = request.model;
  while (model.starts_with("models/")) model.remove_prefix(7);
  return model.starts_with("gemini-3") ? n + 2048 : n;
}

Json completion_json(const Completion& c) {
  Json j = Json::object();
  j["text"] = c.text;
  j["model"] = c.model;
  j["inTokens"] = c.in_tokens;
  j["outTokens"] = c.out_tokens;
  j["reportedCostUsd"] = or_null(c.reported_cost_usd);
  return j;
}

Json answer_json(const AiAnswer& a) {
  Json j = Json::object();
  j["response"] = completion_json(a.completion);
  j["costUsd"] = or_null(a.cost_usd);
  j["ms"] = a.ms;
  return j;
}

}  // namespace tamsolix::ai
