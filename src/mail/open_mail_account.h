#pragma once

// Turning a stored mailbox (a "mail" row of the connections registry) into a
// MailAccount that IMAP and SMTP can sign in with: the one road by which jobs,
// the email sender and the mailbox test get at a mailbox.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "mail/mail_account.h"
#include "util/result.h"

namespace tamsolix::store {
class DataState;
}

namespace tamsolix::mail {

// The first "mail" row (lowest id), or the "mail" row with `id`; its settings;
// its secret from the keychain (for Microsoft sign-in: a fresh access token,
// one token request per open). Fails with the owner-facing sentence. Takes the
// database lock only for its own reads; may block on the network.
Result<MailAccount> open_mail_account(store::DataState& data, std::optional<std::int64_t> id,
                                      std::stop_token stop = {});

// The Microsoft half: trades the stored refresh token of connection `id` for an
// access token and writes back a replaced refresh token.
Result<std::string> refresh_access_token(store::DataState& data, std::int64_t id,
                                         std::stop_token stop = {});

}  // namespace tamsolix::mail
