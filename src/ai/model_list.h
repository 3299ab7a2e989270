#pragma once

// The models a provider offers, for the window's model choices: one GET of
// base_url + "/models" (Anthropic: "/models?limit=100"), one attempt, no
// retries, no usage row, no cap check.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/ai_error.h"
#include "ai/provider.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::ai {

// The "id" strings of the elements that are objects with one, in order, each
// with every leading "models/" removed (OpenAI-compatible lists).
std::vector<std::string> model_ids(const Json& data);
// The same, nothing removed (Anthropic lists).
std::vector<std::string> anthropic_model_ids(const Json& data);

// The provider's list: OpenAI-compatible names sorted and each once; Anthropic
// names in the provider's order. A list without "data" is empty.
Result<std::vector<std::string>, AiError> list_models(const AiProvider& provider,
                                                      std::stop_token stop = {});

// The body of `ai_models`: loads the connection, then lists its models.
// REQUIRES: the database lock is not held by the caller.
Result<std::vector<std::string>, AiError> list_connection_models(store::DataState& data,
                                                                 std::int64_t connection_id,
                                                                 std::stop_token stop = {});

}  // namespace tamsolix::ai
