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

// Why a stored mailbox did not open, by whether a later try can open it.
struct OpenFailure {
  enum class Kind {
    // There is nothing left to open: no such mailbox (any more), or its
    // settings cannot be read. Only the owner can change that.
    kGone,
    // Anything on the way to it: the data file, the keychain (slow, locked, or
    // without the entry), Microsoft's token endpoint, the network. A later try
    // may get through.
    kNotNow,
  };
  Kind kind = Kind::kNotNow;
  std::string text;  // the owner-facing sentence
};

// The first "mail" row (lowest id), or the "mail" row with `id`; its settings;
// its secret from the keychain (for Microsoft sign-in: a fresh access token,
// one token request per open). Takes the database lock only for its own reads
// and never across a keychain call; may block on the network.
Result<MailAccount, OpenFailure> open_stored_mailbox(store::DataState& data,
                                                     std::optional<std::int64_t> id,
                                                     std::stop_token stop = {});

// The same, failing with the owner-facing sentence alone.
Result<MailAccount> open_mail_account(store::DataState& data, std::optional<std::int64_t> id,
                                      std::stop_token stop = {});

// The Microsoft half: trades the stored refresh token of connection `id` for an
// access token and writes back a replaced refresh token.
Result<std::string, OpenFailure> refresh_access_token(store::DataState& data, std::int64_t id,
                                                      std::stop_token stop = {});

}  // namespace tamsolix::mail
