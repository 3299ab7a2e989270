/*
 * Sends the form for a sign-in or a renewed access token to the token endpoint and turns what
 * comes back into Tokens or a MailError. The authority is checked first, then the request is sent,
 * and the status decides who reads the body: read_tokens for 200 to 299, refusal for the rest. The
 * settings are read separately, each under a short database lock, so that no lock is held during
 * the request.
 */
#include "mail/microsoft_token.h"

#include <chrono>

#include "mail/texts.h"
#include "net/http_client.h"
#include "net/local_address.h"
#include "store/data_state.h"
#include "store/settings.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

constexpr std::chrono::seconds kTokenRequestLimit{30};

// A setting read under the lock; a database failure counts as no setting.
std::optional<std::string> read_setting(store::DataState& data, std::string_view key) {
  // The lock lasts until the function returns, so the value is copied out while it is still held.
  auto db = data.lock_db();
  auto got = store::get_setting(*db, key);
  // The first test is for a failed read, the second for a setting that is not there.
  if (got && *got) return **got;
  return std::nullopt;
}

// Only access_token is required. An answer without a refresh token is still a success here, so a
// caller that needs one must check for it.
Result<Tokens> read_tokens(const Json& value) {
  util::ObjectReader r(value, "struct Tokens");
  if (!r) return fail(r.error());
  TRY(access_token, r.required("access_token", util::read_string));
  TRY(refresh_token, r.optional("refresh_token", util::read_string));
  TRY(expires_in, r.optional("expires_in", util::read_i64));
  TRY(id_token, r.optional("id_token", util::read_string));
  return Tokens{std::move(access_token), std::move(refresh_token), expires_in, std::move(id_token)};
}

struct TokenError {
  std::string error;
  std::optional<std::string> error_description;
};

Result<TokenError> read_token_error(const Json& value) {
  util::ObjectReader r(value, "struct TokenError");
  if (!r) return fail(r.error());
  TRY(error, r.required("error", util::read_string));
  TRY(description, r.optional("error_description", util::read_string));
  return TokenError{std::move(error), std::move(description)};
}

// Expects a body that is already valid UTF-8, since parts of it go into the error text.
MailError refusal(std::string_view body) {
  auto json = util::parse_json(body);
  // A body that is not JSON and JSON without an "error" string end up in the same failed result;
  // both are then reported by the first line of the body.
  Result<TokenError> error = json ? read_token_error(*json) : fail(json.error());
  if (!error)
    return MailError::server_said(util::format_text(kMicrosoftAnswered, {first_line(body)}));
  // Both codes mean the refresh token (or the code) is dead: only a new
  // sign-in helps, whatever the description says.
  if (error->error == "invalid_grant" || error->error == "interaction_required")
    return MailError::sign_in_refused(std::string(kMicrosoftNoLongerAccepts));
  // Without a description the text ends after the colon and blank, as in "invalid_scope: ".
  return MailError::server_said(error->error + ": " +
                                first_line(error->error_description.value_or("")));
}

}  // namespace

std::optional<std::string> microsoft_client_id(store::DataState& data) {
  auto value = read_setting(data, "ms.client_id");
  if (!value) return std::nullopt;
  std::string id(util::trim_unicode_space(*value));
  if (id.empty()) return std::nullopt;
  return id;
}

std::string microsoft_authority(store::DataState& data) {
  auto value = read_setting(data, "ms.authority");
  return value ? *value : std::string(kDefaultMicrosoftAuthority);
}

std::string first_line(std::string_view text) {
  // With no line feed, find gives npos and substr takes the whole text. The "\r" of a "\r\n" goes
  // with the trimming, and a text that starts with a line feed gives an empty line.
  return std::string(util::trim_unicode_space(text.substr(0, text.find('\n'))));
}

bool authority_is_safe(std::string_view authority) {
  auto parts = net::parse_address(authority);
  return parts && (parts->scheme == "https" || net::is_this_computer_host(parts->host));
}

Result<Tokens, MailError> microsoft_token_request(std::string_view authority,
                                                  const net::FormPairs& pairs,
                                                  std::stop_token stop) {
  // The refresh token, the code and its verifier never go out in the clear.
  if (!authority_is_safe(authority))
    return fail(MailError::other(util::format_text(kAuthorityNotSecure, {authority})));
  // No user agent of ours: the token endpoint needs none, and it would only
  // tell the world which program holds the mailbox.
  net::HttpClient client =
      net::HttpClientBuilder{}.with_timeout(std::chrono::milliseconds(kTokenRequestLimit)).build();
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(authority) + "/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = net::form_encode_pairs(pairs);
  auto response = client.send(request, stop);
  // Only a request that got no answer ends here; an HTTP error status is an answer and is handled
  // below.
  if (!response)
    return fail(MailError::unreachable(
        util::format_text(kCouldNotReachMicrosoft, {response.error().text})));
  // Comes before both readers, because an error page may be in another encoding and its text can
  // end up in a message.
  std::string body = util::to_valid_utf8(response->body);
  if (response->status < 200 || response->status > 299) return fail(refusal(body));
  auto json = util::parse_json(body);
  Result<Tokens> tokens = json ? read_tokens(*json) : fail(json.error());
  if (!tokens)
    return fail(
        MailError::server_said(util::format_text(kMicrosoftAnswerUnreadable, {tokens.error()})));
  // The value is moved out because tokens has a different error type from the one returned here.
  return std::move(*tokens);
}

}  // namespace tamsolix::mail
