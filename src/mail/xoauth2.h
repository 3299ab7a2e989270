#pragma once

// The XOAUTH2 sign-in, shared by IMAP and SMTP.

#include <string>
#include <string_view>

namespace tamsolix::mail {

// The sign-in line before base64: "user=" U "\x01auth=Bearer " T "\x01\x01".
std::string xoauth2_initial_response(std::string_view user, std::string_view access_token);

}  // namespace tamsolix::mail
