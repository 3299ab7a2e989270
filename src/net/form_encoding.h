#pragma once

// application/x-www-form-urlencoded, as browsers and OAuth servers write it:
// a blank becomes "+", ASCII letters, digits and "*-._" stay, every other
// byte becomes %XX. Used for token request bodies, sign-in page addresses and
// the query a browser brings back to the loopback redirect.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsolix::net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, encoded.
std::string form_encode(std::string_view text);

// "name=value&name=value", in the given order.
std::string form_encode_pairs(const FormPairs& pairs);

// The pairs of a query or form body, in order: split at "&" (empty pieces
// skipped), name and value at the first "=" (no "=": an empty value), "+" as a
// blank, %XX escapes decoded (a broken escape stays as written), and bytes
// that are not UTF-8 replaced by U+FFFD.
FormPairs form_decode(std::string_view text);

}  // namespace tamsolix::net
