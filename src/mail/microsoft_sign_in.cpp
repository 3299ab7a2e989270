/*
 * Adds a Microsoft mailbox in one pass: sign_in turns a browser visit into tokens, the ID token
 * yields the address, and the resulting configuration is tested against the mail servers before
 * anything is saved. Each step returns a Result, and the first failure ends the command;
 * mail_add_microsoft turns mail errors into text for the owner. One random state ties the
 * browser's answer to this sign-in, and one PKCE verifier ties the code exchange to the address
 * that was opened. The only state shared between calls is the server override for tests, kept
 * under a mutex.
 */
#include "mail/microsoft_sign_in.h"

#include <openssl/evp.h>

#include <mutex>

#include "mail/email_address.h"
#include "mail/email_message.h"
#include "mail/mail_account.h"
#include "mail/mail_presets.h"
#include "mail/mailbox_check.h"
#include "mail/microsoft_redirect.h"
#include "mail/microsoft_token.h"
#include "mail/save_new_mailbox.h"
#include "mail/texts.h"
#include "net/local_address.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "util/random_bytes.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

// 128 random bits, 22 characters once encoded.
constexpr std::size_t kStateBytes = 16;
// A multiple of three, so base64url fills exactly 48 / 3 * 4 = 64 characters. PKCE allows a
// verifier of 43 to 128 characters.
constexpr std::size_t kVerifierBytes = 48;

std::mutex servers_mu;
std::optional<MicrosoftServers> servers_for_testing;  // GUARDED_BY(servers_mu)

// Every claim may be absent, but a failure reading one of them fails the whole identity.
Result<Identity> read_identity(const Json& value) {
  util::ObjectReader r(value, "struct Identity");
  if (!r) return fail(r.error());
  TRY(email, r.optional("email", util::read_string));
  TRY(preferred_username, r.optional("preferred_username", util::read_string));
  TRY(name, r.optional("name", util::read_string));
  TRY(tid, r.optional("tid", util::read_string));
  return Identity{std::move(email), std::move(preferred_username), std::move(name), std::move(tid)};
}

// The browser's answer: the state first, and nothing else is looked at in an
// answer that does not carry this sign-in's state (it may come from any page
// that sends the browser to the loopback address).
Result<std::string, MailError> check_answer(const RedirectAnswer& answer, std::string_view state) {
  // A missing state is an empty optional, which equals no string, so it is refused like a wrong
  // one. When the state is doubled, only the first counts.
  if (query_param(answer, "state") != state)
    return fail(MailError::other(std::string(kSignInAnswerMismatch)));
  // Looked at before the code, so an answer carrying both counts as a failure.
  if (auto error = query_param(answer, "error")) {
    if (*error == "access_denied")
      return fail(MailError::sign_in_refused(std::string(kSignInCancelled)));
    return fail(MailError::server_said(
        *error + ": " + first_line(query_param(answer, "error_description").value_or(""))));
  }
  return require_code(query_param(answer, "code"));
}

// Listener, browser, wait and code exchange: tokens that carry a refresh
// token. The listener lives only inside this function, so its port is closed
// on every way out.
Result<Tokens, MailError> sign_in(const std::string& client_id, const std::string& authority,
                                  const UrlOpener& open_url, std::stop_token stop) {
  // Opened first because its port becomes part of the redirect address, and so that it already
  // listens when the browser comes back.
  TRY(listener, RedirectListener::open());
  // The same string goes into the authorize address and the token request; OAuth requires the two
  // to match.
  std::string redirect = redirect_address(listener.port());
  auto state = random_token(kStateBytes);
  if (!state) return fail(MailError::other(state.error()));
  // Only the challenge travels through the browser. The verifier stays here until the token
  // request, so a code alone cannot be exchanged.
  auto pkce = pkce_pair();
  if (!pkce) return fail(MailError::other(pkce.error()));
  auto url = authorize_url(authority, client_id, redirect, *state, pkce->challenge);
  if (!url) return fail(MailError::other(url.error()));
  if (auto opened = open_url(*url); !opened)
    return fail(MailError::unreachable(util::format_text(kCouldNotOpenBrowser, {opened.error()})));

  TRY(answer, with_sign_in_deadline(listener, stop));
  listener.close();  // no more connections once the browser is back
  TRY(code, check_answer(answer, *state));

  TRY(tokens, microsoft_token_request(authority,
                                      {{"client_id", client_id},
                                       {"grant_type", "authorization_code"},
                                       {"code", code},
                                       {"redirect_uri", redirect},
                                       {"code_verifier", pkce->verifier},
                                       {"scope", std::string(kMicrosoftScopes)}},
                                      stop));
  // mail_add_microsoft dereferences the refresh token without a check of its own and relies on
  // this one.
  if (!tokens.refresh_token) return fail(MailError::server_said(std::string(kNoRefreshToken)));
  return tokens;
}

}  // namespace

Result<std::string> random_token(std::size_t bytes) {
  TRY(random, util::random_bytes(bytes));
  return util::base64url_encode(random);
}

// Hashes the verifier's text, not the random bytes behind it. The buffer fits the largest digest,
// but only the 32 bytes of SHA-256 are encoded, which gives 43 characters.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Result<PkcePair> pkce_pair() {
  TRY(verifier, random_token(kVerifierBytes));
  // Must come before the verifier is moved into the pair, or it would hash a moved-from string.
  std::string challenge = pkce_challenge(verifier);
  return PkcePair{std::move(verifier), std::move(challenge)};
}

Result<std::string> authorize_url(std::string_view authority, std::string_view client_id,
                                  std::string_view redirect, std::string_view state,
                                  std::string_view challenge) {
  std::string base = std::string(authority) + "/authorize";
  // Parsing comes first, so an address that makes no sense and one that is not secure get
  // different texts.
  if (!net::parse_target(base)) return fail(util::format_text(kBadAuthority, {authority}));
  if (!authority_is_safe(authority))
    return fail(util::format_text(kAuthorityNotSecure, {authority}));
  std::string query = net::form_encode_pairs({{"client_id", std::string(client_id)},
                                              {"response_type", "code"},
                                              {"redirect_uri", std::string(redirect)},
                                              {"response_mode", "query"},
                                              {"scope", std::string(kMicrosoftScopes)},
                                              {"state", std::string(state)},
                                              {"code_challenge", std::string(challenge)},
                                              {"code_challenge_method", "S256"},
                                              {"prompt", "select_account"}});
  // Appended to the text as given: a URL library's own serialization would
  // rewrite the escapes (curl writes "%2f" where browsers write "%2F").
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

// Cuts out the middle part of "header.payload.signature": for "h.p.s" the first cut leaves "p.s"
// and the second "p". Without a second dot the rest counts as the payload. Any failure gives none
// rather than an error, and the caller then stops for want of an address.
std::optional<Identity> read_id_token(std::string_view id_token) {
  std::size_t dot = id_token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = util::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto json = util::parse_json(*bytes);
  if (!json) return std::nullopt;
  auto identity = read_identity(*json);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

std::optional<std::string> saved_display_name(const std::optional<std::string>& argument,
                                              const Identity& identity) {
  // A display name goes into the From header of every message the mailbox
  // sends; a line break in it (from the window or from the ID token's name)
  // would start a header of its own.
  if (argument && !util::trim_unicode_space(*argument).empty())
    return line_breaks_as_blanks(*argument);
  // Reached when the argument is absent or blank, such as "  ". Each line break character becomes
  // one blank, so "Alice\r\nBcc: x" is saved with two blanks after "Alice".
  if (identity.name) return line_breaks_as_blanks(*identity.name);
  return std::nullopt;
}

// Only an absent code fails; an empty one is passed on as it is.
Result<std::string, MailError> require_code(std::optional<std::string> code) {
  if (!code) return fail(MailError::other(std::string(kNoSignInCode)));
  return std::move(*code);
}

// Returns a copy, so a sign-in keeps the servers it started with even if the override changes
// later.
MicrosoftServers microsoft_servers() {
  {
    std::lock_guard lock(servers_mu);
    if (servers_for_testing) return *servers_for_testing;
  }
  // Relies on the preset table having an "outlook" entry with an IMAP server; neither is checked
  // here.
  return {*find_mail_preset("outlook")->imap,
          {"smtp-mail.outlook.com", 587, Security::kStarttls},
          {"smtp.office365.com", 587, Security::kStarttls}};
}

void set_microsoft_servers_for_testing(std::optional<MicrosoftServers> servers) {
  std::lock_guard lock(servers_mu);
  servers_for_testing = std::move(servers);
}

Result<Json> mail_add_microsoft(store::DataState& data,
                                const std::optional<std::string>& display_name,
                                const UrlOpener& open_url, std::stop_token stop) {
  auto client_id = microsoft_client_id(data);
  // Fails before a port is opened or a browser started.
  if (!client_id) return fail(std::string(kBuiltWithoutMicrosoftSignIn));
  std::string authority = microsoft_authority(data);

  auto signed_in = sign_in(*client_id, authority, open_url, stop);
  if (!signed_in) return fail(mail_error_text(signed_in.error()));
  const Tokens& tokens = *signed_in;

  Identity identity;
  // An unreadable ID token becomes an empty identity, so it ends in the same failure as one that
  // names no address.
  if (tokens.id_token) identity = read_id_token(*tokens.id_token).value_or(Identity{});
  // preferred_username steps in only when email is absent, not when email is present but
  // malformed.
  std::optional<std::string> address =
      identity.email ? identity.email : identity.preferred_username;
  if (!address || !is_email_address(*address))
    return fail(mail_error_text(MailError::server_said(std::string(kNoSignedInAddress))));
  // An address can pass the check above and still not parse as a message address; a mailbox saved
  // with it could not send.
  if (!parses_as_address(*address)) return fail(util::format_text(kCannotSendFrom, {*address}));
  // An absent tenant compares unequal, so such an account gets the work SMTP server.
  bool personal = identity.tid == kPersonalTenant;

  MicrosoftServers servers = microsoft_servers();
  MailConfig config;
  config.preset = "outlook";
  config.email = *address;
  config.username = *address;
  config.display_name = saved_display_name(display_name, identity);
  config.imap = servers.imap;
  config.smtp = personal ? servers.smtp_personal : servers.smtp_work;
  config.auth = MailAuth::kMicrosoft;

  // A mailbox being added has no row yet; it signs in with the new access
  // token.
  auto report = test_mailbox(MailAccount{config, tokens.access_token, 0}, stop);
  if (!report) {
    std::string text = mail_error_text(report.error());
    // The IMAP hint is for a refused sign-in to a personal account; a work account, or a failure
    // of another kind, gets the plain text.
    if (report.error().kind == MailError::Kind::kSignInRefused && personal)
      return fail(util::format_text(kTurnOnImapHint, {text}));
    return fail(text);
  }

  // Only the refresh token is kept; the access token dies with the command.
  TRY(id, save_new_mailbox(data, config, *tokens.refresh_token, kAlreadySignedIn));
  return added_mailbox_json(id, *report);
}

}  // namespace tamsolix::mail
