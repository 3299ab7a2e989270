#pragma once

// Base64 in the standard alphabet with padding (RFC 4648 section 4), as IMAP
// and SMTP sign-in exchanges use it, and its URL-safe form without padding.

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::util {

std::string base64_encode(std::string_view bytes);

// None when `text` is not valid padded base64 (a wrong length, a character
// outside the alphabet, padding in the middle). The empty text decodes to
// empty bytes.
std::optional<std::string> base64_decode(std::string_view text);

// Base64 in the URL-safe alphabet ("-" and "_", RFC 4648 section 5) without
// padding, as OAuth uses it for PKCE values and in JSON Web Tokens.
std::string base64url_encode(std::string_view bytes);
// None when `text` holds padding or a character outside the URL-safe
// alphabet, or has a length no encoding gives.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tamsolix::util
