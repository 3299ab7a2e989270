/*
 * Sends one Bot API method call as a JSON POST and sorts the outcome into the result or a
 * CallError with a text and a kind. telegram_request does the work, and telegram_call wraps it for
 * callers that need only the text. The base address comes from the caller or else from
 * public_bot_api, whose override is shared by the whole process and guarded by a mutex.
 */
#include "notify/telegram/bot_api.h"

#include <mutex>

#include "net/http_client.h"
#include "notify/telegram/texts.h"
#include "util/text.h"

namespace tamsolix::notify::telegram {
namespace {

std::mutex public_base_mu;
std::string public_base_override;  // GUARDED_BY(public_base_mu)

// Telegram's description of an edit that would leave the message as it is.
constexpr std::string_view kNotModified = "message is not modified";

}  // namespace

// Holds for every later call without a base address of its own; an empty string brings back
// kPublicBotApi.
void set_public_bot_api_for_testing(std::string base) {
  std::lock_guard lock(public_base_mu);
  public_base_override = std::move(base);
}

// Returns a copy made under the lock, so a later change cannot touch what the caller holds.
std::string public_bot_api() {
  std::lock_guard lock(public_base_mu);
  return public_base_override.empty() ? std::string(kPublicBotApi) : public_base_override;
}

Result<Json, CallError> telegram_request(int time_limit_seconds, const Json& body,
                                         const std::optional<std::string>& api_base,
                                         std::string_view token, std::string_view method,
                                         std::stop_token stop) {
  net::HttpClient client =
      net::HttpClientBuilder{}.with_timeout(std::chrono::seconds(time_limit_seconds)).build();
  net::HttpRequest request;
  request.method = "POST";
  // Joined as they are: a trailing "/" of a stored base address stays.
  request.url = (api_base ? *api_base : public_bot_api()) + "/bot" + std::string(token) + "/" +
                std::string(method);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();

  auto no_answer = [](std::string text) { return fail(CallError{std::move(text)}); };
  auto response = client.send(request, stop);
  if (!response) {
    if (response.error().kind == net::TransportErrorKind::kTimedOut)
      return no_answer(std::string(texts::kTimedOut));
    return no_answer(util::format_text(texts::kUnreachable, {response.error().text}));
  }
  std::string status = std::to_string(response->status);
  // Parses without exceptions: a body that is not JSON, such as a proxy's HTML page, gives a
  // discarded value.
  Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded()) return no_answer(util::format_text(texts::kUnreadable, {status}));

  if (answer.is_object()) {
    auto ok = answer.find("ok");
    // The body decides before the HTTP status does, and only the JSON value true counts, not 1 or
    // "true".
    if (ok != answer.end() && *ok == Json(true)) {
      auto result = answer.find("result");
      return result == answer.end() ? Json(nullptr) : *result;
    }
  }
  std::string reason(texts::kNoReason);
  if (answer.is_object()) {
    auto description = answer.find("description");
    if (description != answer.end() && description->is_string())
      reason = description->get<std::string>();
  }
  // The token is part of the path, so a wrong one can also show as 404. Telegram's own reason is
  // left out of the text here.
  if (response->status == 401 || response->status == 404)
    return fail(CallError{std::string(texts::kTokenRefused), CallFailure::kRefused});
  if (response->status == 409)
    return fail(CallError{util::format_text(texts::kConflict, {reason}), CallFailure::kRefused});
  CallFailure kind = CallFailure::kRefused;
  // Too many requests or a server error says nothing against the call itself: 503 becomes
  // kNoAnswer, while 403 stays kRefused.
  if (response->status == 429 || response->status >= 500) {
    kind = CallFailure::kNoAnswer;
  } else if (response->status == 400 && reason.find(kNotModified) != std::string::npos) {
    // Searched as a part of the reason, since Telegram puts other words around it.
    kind = CallFailure::kNotModified;
  }
  return fail(CallError{util::format_text(texts::kSaid, {reason}), kind});
}

// Drops the kind of failure, so a caller that must tell a refusal from no answer needs
// telegram_request.
Result<Json> telegram_call(int time_limit_seconds, const Json& body,
                           const std::optional<std::string>& api_base, std::string_view token,
                           std::string_view method, std::stop_token stop) {
  auto answer = telegram_request(time_limit_seconds, body, api_base, token, method, stop);
  if (!answer) return fail(std::move(answer.error().text));
  return std::move(*answer);
}

}  // namespace tamsolix::notify::telegram
