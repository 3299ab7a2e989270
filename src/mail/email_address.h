#pragma once

#include <string_view>

namespace tamsolix::mail {

// The one shape check for every e-mail address the program accepts or writes
// to: after trimming, a non-empty part before the last "@", a domain with a
// dot that neither starts nor ends it, and no white space, ",", "<" or ">".
bool is_email_address(std::string_view text);

}  // namespace tamsolix::mail
