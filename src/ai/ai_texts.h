#pragma once

// Every fixed text of the AI area that the owner may read, in one place.
// Failure sentences of the completion call take their fields through
// ai_error_text (ai_error.h); the plain texts here are whole answers.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tamsolix::ai::texts {

// Resolving and loading a connection.
inline constexpr std::string_view kUnknownProvider = "unknown provider '{}'";
inline constexpr std::string_view kNoAddress = "this connection has no address";
inline constexpr std::string_view kAddressControl =
    "the server address may not contain a line break or other control character";
inline constexpr std::string_view kNeedsKey = "this provider needs an API key";
inline constexpr std::string_view kKeyNeedsHttps =
    "an API key is only sent over an encrypted connection: use an address that starts with "
    "https://, or leave the key out for a model server that needs none";
inline constexpr std::string_view kConnectionGone =
    "that AI connection no longer exists; pick one under AI";

// Roles, prices and the cap.
inline constexpr std::string_view kCapNotPositive = "the cap must be a positive amount";
inline constexpr std::string_view kCapTooLarge =
    "the cap can be at most 1,000,000 US dollars a month";
inline constexpr std::string_view kPriceNegative = "prices cannot be negative";

// Sentences of the AiError kinds; {} are filled in the order of the fields.
inline constexpr std::string_view kKeyRefused =
    "The provider refused the key. Check it was copied in full. ({})";
inline constexpr std::string_view kNoFreeAllowance =
    "This model has no free allowance on your key. Pick another model (a 'flash' model is "
    "usually free), or turn on billing with the provider. ({})";
inline constexpr std::string_view kUnknownModel =
    "The provider does not know this model name. ({})";
inline constexpr std::string_view kCouldNotReach = "Could not reach the provider: {}";
inline constexpr std::string_view kRateLimited =
    "The provider is limiting requests right now; try again later. ({})";
inline constexpr std::string_view kProviderProblem =
    "The provider had a problem (HTTP {}); try again later. ({})";
inline constexpr std::string_view kRejected = "The provider rejected the request (HTTP {}): {}";
inline constexpr std::string_view kUnreadable =
    "The provider sent an answer Tamsolix could not read: {}";
inline constexpr std::string_view kCapReached =
    "Monthly AI cap reached (${} of ${}). Jobs are paused: raise the cap under AI, or they "
    "resume on the 1st.";

// Details inside those sentences.
inline constexpr std::string_view kNoAnswerInTime = "no answer in time";
inline constexpr std::string_view kConnectionRefused =
    "connection refused (is the provider or local model running?)";
inline constexpr std::string_view kStopped = "the AI call was stopped";
inline constexpr std::string_view kNotJsonPrefix = "not JSON: ";
inline constexpr std::string_view kNoChoices = "no choices in the answer";
inline constexpr std::string_view kNoContent = "no content in the answer";
inline constexpr std::string_view kNoTextFinish = "the model returned no text (finish_reason: {})";
inline constexpr std::string_view kNoTextStop = "the model returned no text (stop_reason: {})";

// The template with each "{}" replaced by the next value, in order.
inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace tamsolix::ai::texts
