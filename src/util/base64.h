#pragma once

// Base64 in the standard alphabet with padding (RFC 4648 section 4), as IMAP
// and SMTP sign-in exchanges use it.

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::util {

std::string base64_encode(std::string_view bytes);

// None when `text` is not valid padded base64 (a wrong length, a character
// outside the alphabet, padding in the middle). The empty text decodes to
// empty bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tamsolix::util
