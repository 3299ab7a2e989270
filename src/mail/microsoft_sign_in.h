#pragma once

// Sign in with Microsoft: the authorization code flow with PKCE through a
// redirect to this computer. mail_add_microsoft opens the owner's browser at
// Microsoft's sign-in page, waits for it to come back to a loopback listener,
// trades the code for tokens, learns the address from the ID token, tests the
// mailbox, and only then saves it, with the refresh token in the keychain.
// Everything made for one sign-in (state, verifier, listener) lives in memory
// for the length of the command.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/mail_config.h"
#include "mail/mail_error.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::store {
class DataState;
}

namespace tamsolix::mail {

// base64url without padding of `bytes` bytes from the system's random source.
Result<std::string> random_token(std::size_t bytes);

struct PkcePair {
  std::string verifier;   // 64 characters
  std::string challenge;  // base64url(SHA-256(verifier)), method "S256"
};
Result<PkcePair> pkce_pair();
// base64url without padding of the SHA-256 digest of `verifier`.
std::string pkce_challenge(std::string_view verifier);

// "{authority}/authorize" with its nine query pairs; fails when the authority
// does not make a valid address.
Result<std::string> authorize_url(std::string_view authority, std::string_view client_id,
                                  std::string_view redirect, std::string_view state,
                                  std::string_view challenge);

// Who signed in, from the ID token's payload (its signature is not checked:
// the token comes straight from the token endpoint over TLS).
struct Identity {
  std::optional<std::string> email;
  std::optional<std::string> preferred_username;
  std::optional<std::string> name;
  std::optional<std::string> tid;
};
std::optional<Identity> read_id_token(std::string_view id_token);

Result<std::string, MailError> require_code(std::optional<std::string> code);

// The display name a new mailbox is saved with: the window's argument when it
// holds anything but white space (not trimmed), else the ID token's name;
// carriage returns and line feeds become blanks, so the name can never start a
// mail header of its own.
std::optional<std::string> saved_display_name(const std::optional<std::string>& argument,
                                              const Identity& identity);

// The servers a Microsoft mailbox is saved with.
struct MicrosoftServers {
  Server imap;
  Server smtp_personal;  // Outlook.com, Hotmail
  Server smtp_work;      // Microsoft 365
};
MicrosoftServers microsoft_servers();
// Tests point the saved servers at local peers; none restores Microsoft's.
void set_microsoft_servers_for_testing(std::optional<MicrosoftServers> servers);

// The tenant of personal Microsoft accounts.
inline constexpr std::string_view kPersonalTenant = "9188040d-6c67-4c5b-b112-36a304b66dad";

// Opens an address in the owner's browser (the shell's link opener).
using UrlOpener = std::function<Result<void>(std::string_view url)>;

// The command: {"id", "report"} or the owner-facing failure text. A stop
// request ends the wait for the browser at once.
Result<Json> mail_add_microsoft(store::DataState& data,
                                const std::optional<std::string>& display_name,
                                const UrlOpener& open_url, std::stop_token stop = {});

}  // namespace tamsolix::mail
