#pragma once

// The completion call: every prompt the program sends to an AI model goes
// through request_completion. It speaks the provider's dialect (wire.h),
// retries what may pass, turns every failure into an AiError, prices the
// answer and writes one ai_usage row per answered call.
//
// Callers:
//   - the job engine's ask_ai: choose the connection and model (role or the
//     job's override), load_ai_connection, check_monthly_cap (spend.h) for a
//     provider that is not local, then request_completion with the run's job
//     id and stop token. AiError kCapReached pauses the run; any other kind
//     fails it with ai_error_text.
//   - the connection test (connection_test.h) with the job id
//     "connection-test"; it does not consult the cap.
//
// Threads: runs on the calling task's thread and blocks. The database lock is
// taken twice, briefly (price, usage row), never across a request or a wait.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "ai/ai_error.h"
#include "ai/completion_types.h"
#include "ai/provider.h"
#include "net/http_client.h"
#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::ai {

// At most this many attempts per call.
inline constexpr int kMaxAttempts = 3;
// The first wait between attempts that both callers pass.
inline constexpr std::chrono::seconds kFirstWait{2};
// A provider that asks for a longer wait ends the call at once.
inline constexpr std::chrono::seconds kLongestWait{30};

// A client with the shared settings (User-Agent "Tamsolix/0.1.0") and a total
// time limit per request.
net::HttpClient ai_http_client(std::chrono::milliseconds timeout);

// How the call waits between attempts; false when stopped. Tests pass one
// that records the waits instead of sleeping.
using WaitFn = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// Sends the request to the provider, with up to three attempts for transient
// failures. Between attempts it waits the provider's Retry-After, else
// first_wait and then twice that; a wait beyond 30 s ends the call with the
// failure instead. On success writes the usage row under
// `job_id` (NULL when none) and gives the answer with its cost: the reported
// cost, else 0 for a local provider, else the stored price of the requested
// model, else unknown. A usage row that cannot be written fails the call with
// kOther and the database's text. A stop request ends it with kOther.
// REQUIRES: the database lock is not held by the caller.
Result<AiAnswer, AiError> request_completion(store::DataState& data, const AiProvider& provider,
                                             const CompletionRequest& request,
                                             const std::optional<std::string>& job_id,
                                             std::chrono::milliseconds first_wait,
                                             std::stop_token stop = {}, const WaitFn& wait = {});

}  // namespace tamsolix::ai
