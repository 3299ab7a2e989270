#pragma once

// Connecting to a mailbox's IMAP server and signing in, the time limits of
// IMAP steps, and the mapping of IMAP failures to MailError.
//
// Every mail operation opens its own session here and logs it out at the end
// of its block; nothing is pooled. Limits: the connect phase 60 s (its TCP
// connection 30 s of them), the sign-in 60 s, each later step wrapped by
// with_imap_timeout 60 s.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "mail/imap/imap_client.h"
#include "mail/mail_account.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::mail::imap {

using SessionResult = Result<std::unique_ptr<ImapSession>, MailError>;

// The entry point of every caller: imap_connect with the account's IMAP server,
// user name, secret and sign-in kind, plus the one retry for iCloud: a refused
// sign-in of an "icloud" mailbox is tried once more with the user name cut
// before its first "@" (when that "@" is not its first character).
SessionResult open_imap_session(const MailAccount& account, std::stop_token stop = {});

// Connects (TLS, STARTTLS or plain, as stored) and signs in (LOGIN for a
// password, AUTHENTICATE XOAUTH2 for a Microsoft access token). On failure
// nothing stays open. The session keeps `stop` for its later steps; its
// deadline is left passed-by-nothing (callers use with_imap_timeout).
SessionResult imap_connect(const Server& server, std::string_view user, std::string_view secret,
                           MailAuth auth, std::stop_token stop = {});

MailError mail_error_from_imap(const ImapError& error);
// For LOGIN and AUTHENTICATE: NO or BAD is a refused sign-in with the server's
// cleaned words; anything else as mail_error_from_imap.
MailError sign_in_error_from_imap(const ImapError& error);
// The server's own words out of a structured rendering `... info: Some("...") ...`;
// a text without that start mark comes back unchanged.
std::string clean_server_text(std::string_view text);

struct ImapLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(60)};
  std::chrono::milliseconds tcp{std::chrono::seconds(30)};
  std::chrono::milliseconds sign_in{std::chrono::seconds(60)};
  std::chrono::milliseconds step{std::chrono::seconds(60)};
  std::chrono::milliseconds logout{std::chrono::seconds(10)};
};
ImapLimits imap_limits();
// Test hook: shorter limits for tests of silent servers. Process-wide.
void set_imap_limits_for_testing(const ImapLimits& limits);

// LOGOUT at the end of a block, under the logout limit (10 s): a server that
// stays silent must not hold the caller. Its failure is of no interest.
void logout_within_limit(ImapSession& session);

namespace detail {
template <class R>
struct ResultValue;
template <class T, class E>
struct ResultValue<Result<T, E>> {
  using type = T;
  using error = E;
};
}  // namespace detail

// Runs `block(session)` (one IMAP operation or several) with the step limit
// (60 s) as the session's deadline. `block` returns ImapResult<T> or
// Result<T, MailError>. When the limit passes the result is timed_out(step);
// other IMAP failures are mapped with mail_error_from_imap. The session's
// earlier deadline is restored afterwards.
template <class F>
auto with_imap_timeout(ImapSession& session, std::string_view step, F&& block)
    -> Result<typename detail::ResultValue<std::invoke_result_t<F, ImapSession&>>::type,
              MailError> {
  using R = std::invoke_result_t<F, ImapSession&>;
  using E = typename detail::ResultValue<R>::error;
  net::Deadline before = session.deadline();
  session.set_deadline(net::Clock::now() + imap_limits().step);
  session.clear_deadline_passed();
  R result = block(session);
  bool passed = session.deadline_passed();
  session.set_deadline(before);
  session.clear_deadline_passed();
  if (result) {
    if constexpr (std::is_void_v<typename detail::ResultValue<R>::type>)
      return ok();
    else
      return std::move(*result);
  }
  if (passed) return fail(MailError::timed_out(step));
  if constexpr (std::is_same_v<E, MailError>)
    return fail(std::move(result).error());
  else
    return fail(mail_error_from_imap(result.error()));
}

}  // namespace tamsolix::mail::imap
