#pragma once

// The connection test: one tiny prompt through the normal completion call,
// answered with what came back, how long it took and what it cost. Its usage
// row is stored under the job id "connection-test" and counts in the month's
// spending; the monthly cap is not consulted.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "ai/completion.h"
#include "ai/completion_types.h"
#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::ai {

inline constexpr std::string_view kTestJobId = "connection-test";
inline constexpr std::string_view kReadyPrompt = "Reply with the single word: ready";
inline constexpr std::uint32_t kReadyMaxTokens = 16;

// REQUIRES: the database lock is not held by the caller.
Result<AiAnswer, AiError> test_connection(store::DataState& data, std::int64_t connection_id,
                                          std::string model, std::stop_token stop = {},
                                          const WaitFn& wait = {});

}  // namespace tamsolix::ai
