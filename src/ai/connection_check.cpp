/*
 * Tests a stored connection by resolving it and then sending one short prompt, with no system
 * text, through request_completion.
 */
#include "ai/connection_check.h"

namespace tamsolix::ai {

Result<AiAnswer, AiError> test_connection(store::DataState& data, std::int64_t connection_id,
                                          std::string model, std::stop_token stop,
                                          const WaitFn& wait) {
  auto provider = load_ai_connection(data, connection_id);
  // A connection that cannot be loaded ends the test here, before a request is built, with its
  // text wrapped as an AiError.
  if (!provider) return fail(AiError::other(std::move(provider).error()));
  auto request = build_completion_request(std::move(model), std::nullopt, std::string(kReadyPrompt),
                                          kReadyMaxTokens);
  return request_completion(data, *provider, request, std::string(kTestJobId), kFirstWait, stop,
                            wait);
}

}  // namespace tamsolix::ai
