#pragma once

// The one call to the Telegram Bot API. Each call builds its own HTTP client
// with the call's time limit and no header of our own (no user agent). The bot
// token is part of the request's address, so no failure text and no log line
// ever carries the address.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::notify::telegram {

// Time limits of the calls.
inline constexpr int kCallSeconds = 20;
inline constexpr int kAnswerCallbackSeconds = 15;
inline constexpr int kLongPollSeconds = 50;       // how long Telegram holds getUpdates
inline constexpr int kLongPollExtraSeconds = 15;  // added for the request's own limit

// The public Bot API, used when the stored settings name no base address.
inline constexpr std::string_view kPublicBotApi = "https://api.telegram.org";

// The base address used for kPublicBotApi; tests point it at a stand-in.
// Empty text restores the public address.
void set_public_bot_api_for_testing(std::string base);
std::string public_bot_api();

// How a call failed, where that changes what the caller does: a call that
// got no answer (or a server failure, or "too many requests") may go through
// when made again later; one that Telegram refused is refused again; an edit
// refused because it would change nothing found the message showing exactly
// what was asked for.
enum class CallFailure { kNoAnswer, kRefused, kNotModified };

struct CallError {
  std::string text;  // the sentence for the owner
  CallFailure kind = CallFailure::kNoAnswer;
};

// POSTs `body` as JSON to <base>/bot<token>/<method>, where base is `api_base`
// or the public address. Gives the answer's "result" (null when it has none)
// when "ok" is true; otherwise the sentence for the owner and its kind.
Result<Json, CallError> telegram_request(int time_limit_seconds, const Json& body,
                                         const std::optional<std::string>& api_base,
                                         std::string_view token, std::string_view method,
                                         std::stop_token stop = {});

// telegram_request for a caller that needs only the sentence.
Result<Json> telegram_call(int time_limit_seconds, const Json& body,
                           const std::optional<std::string>& api_base, std::string_view token,
                           std::string_view method, std::stop_token stop = {});

}  // namespace tamsolix::notify::telegram
