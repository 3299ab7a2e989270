#pragma once

// What Sign in with Microsoft and the opening of a Microsoft mailbox share:
// where the client id and the authority come from (settings no command
// writes), the fixed scope list, and the one request to the token endpoint
// with every failure mapped to a MailError.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/mail_error.h"
#include "net/form_encoding.h"
#include "util/result.h"

namespace tamsolix::store {
class DataState;
}

namespace tamsolix::mail {

// Sent in the authorize request and in every token request, unchanged.
inline constexpr std::string_view kMicrosoftScopes =
    "offline_access openid email profile https://outlook.office.com/IMAP.AccessAsUser.All "
    "https://outlook.office.com/SMTP.Send";

// Microsoft's common v2.0 authority, for work, school and personal accounts.
inline constexpr std::string_view kDefaultMicrosoftAuthority =
    "https://login.microsoftonline.com/common/oauth2/v2.0";

// A successful token answer.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;  // read, not used
  std::optional<std::string> id_token;
};

// The trimmed setting "ms.client_id"; none when absent, blank or unreadable.
std::optional<std::string> microsoft_client_id(store::DataState& data);
// The setting "ms.authority" as stored (not trimmed), or the default.
std::string microsoft_authority(store::DataState& data);

// Whether the sign-in may travel to `authority`: https anywhere, plain http
// only to this computer.
bool authority_is_safe(std::string_view authority);

// One POST of `pairs` (in order, form-encoded) to "{authority}/token", with a
// 30-second limit and no User-Agent of ours. No retry; holds no lock. An
// authority that is not safe is refused before anything is sent.
Result<Tokens, MailError> microsoft_token_request(std::string_view authority,
                                                  const net::FormPairs& pairs,
                                                  std::stop_token stop = {});

// The text up to the first line feed, trimmed of Unicode white space.
std::string first_line(std::string_view text);

}  // namespace tamsolix::mail
