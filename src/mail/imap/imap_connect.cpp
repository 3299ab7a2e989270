#include "mail/imap/imap_connect.h"

#include <mutex>

#include "mail/texts.h"
#include "mail/xoauth2.h"
#include "util/base64.h"

namespace tamsolix::mail::imap {
namespace {

std::mutex limits_mu;
ImapLimits limits;  // GUARDED_BY(limits_mu)

constexpr std::string_view kStartMark = "info: Some(\"";
constexpr std::string_view kEndMark = "\")";

MailError stopped() { return MailError::other("stopped"); }

// A failure of the connect phase's stream (TCP, greeting, handshake).
MailError connect_phase_error(const net::StreamError& e) {
  switch (e.kind) {
    case net::StreamErrorKind::kTimedOut:
      return MailError::timed_out(kStepConnectingImap);
    case net::StreamErrorKind::kStopped:
      return stopped();
    case net::StreamErrorKind::kBadName:
      return MailError::other(e.text);
    case net::StreamErrorKind::kTls:
      return MailError::unreachable(secure_connection_failed(e.text));
    default:
      return MailError::unreachable(e.text);
  }
}

// Reads the greeting and lets it go: any answer counts. A connection that
// ends before greeting is handed on; the next command then fails.
Result<void, MailError> skip_greeting(ImapSession& session) {
  auto r = session.read_response();
  if (r) return ok();
  const ImapError& e = r.error();
  if (e.kind == ImapError::Kind::kTimedOut) return fail(MailError::timed_out(kStepConnectingImap));
  if (e.kind == ImapError::Kind::kClosed || e.kind == ImapError::Kind::kParse) return ok();
  if (e.text == "stopped") return fail(stopped());
  return fail(MailError::unreachable(e.text));
}

Result<void, MailError> sign_in(ImapSession& session, std::string_view user,
                                std::string_view secret, MailAuth auth) {
  session.set_deadline(net::Clock::now() + imap_limits().sign_in);
  session.clear_deadline_passed();
  ImapResult<void> r = ok();
  if (auth == MailAuth::kPassword) {
    r = session.login(user, secret);
  } else {
    std::string first = util::base64_encode(xoauth2_initial_response(user, secret));
    // A server that refuses the token sends its error details as a second
    // continuation and waits for an empty line before it answers NO.
    r = session.authenticate("XOAUTH2", [&](std::size_t index, std::string_view) {
      return index == 0 ? first : std::string();
    });
  }
  session.set_deadline(net::kNoDeadline);
  if (r) return ok();
  if (session.deadline_passed()) return fail(MailError::timed_out(kStepSigningInImap));
  return fail(sign_in_error_from_imap(r.error()));
}

}  // namespace

ImapLimits imap_limits() {
  std::lock_guard lock(limits_mu);
  return limits;
}

void logout_within_limit(ImapSession& session) {
  session.set_deadline(net::Clock::now() + imap_limits().logout);
  (void)session.logout();
}

void set_imap_limits_for_testing(const ImapLimits& l) {
  std::lock_guard lock(limits_mu);
  limits = l;
}

std::string clean_server_text(std::string_view text) {
  std::size_t start = text.find(kStartMark);
  if (start == std::string_view::npos) return std::string(text);
  std::string_view rest = text.substr(start + kStartMark.size());
  std::size_t end = rest.find(kEndMark);
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      out += rest[i];
    }
  }
  return out;
}

MailError mail_error_from_imap(const ImapError& e) {
  switch (e.kind) {
    case ImapError::Kind::kIo:
      return MailError::unreachable(e.text);
    case ImapError::Kind::kNo:
    case ImapError::Kind::kBad:
      return MailError::server_said(clean_server_text(e.text));
    case ImapError::Kind::kClosed:
      return MailError::unreachable(std::string(kConnectionClosed));
    case ImapError::Kind::kParse:
      return MailError::server_said("parse: " + e.text);
    case ImapError::Kind::kValidate:
      return MailError::server_said("validate: " + e.text);
    case ImapError::Kind::kAppend:
      return MailError::server_said(std::string(kCouldNotAppend));
    case ImapError::Kind::kTimedOut:
      // Only reached outside with_imap_timeout, which names the step itself.
      return MailError::unreachable(e.text);
  }
  return MailError::other(e.text);
}

MailError sign_in_error_from_imap(const ImapError& e) {
  if (e.kind != ImapError::Kind::kNo && e.kind != ImapError::Kind::kBad)
    return mail_error_from_imap(e);
  // A server that is out of connections for the account (dovecot's "Maximum
  // number of connections from user+IP exceeded"), or otherwise cannot serve
  // it just now, answers the sign-in NO with one of these codes (RFC 5530):
  // the address and the password were not the matter, so the owner gets the
  // server's words rather than "check the app password".
  std::string_view code = e.code;
  code = code.substr(0, code.find(' '));
  for (std::string_view busy : {"UNAVAILABLE", "LIMIT", "INUSE", "SERVERBUG"}) {
    if (atom_is(code, busy)) return MailError::server_said(clean_server_text(e.text));
  }
  return MailError::sign_in_refused(clean_server_text(e.text));
}

SessionResult imap_connect(const Server& server, std::string_view user, std::string_view secret,
                           MailAuth auth, std::stop_token stop) {
  ImapLimits l = imap_limits();
  net::Deadline connect_deadline = net::Clock::now() + l.connect;
  auto stream = net::TcpStream::connect(server.host, server.port, l.tcp, connect_deadline, stop);
  if (!stream) {
    const net::StreamError& e = stream.error();
    if (e.kind == net::StreamErrorKind::kTimedOut)
      return fail(MailError::timed_out(kStepConnectingImap));
    if (e.kind == net::StreamErrorKind::kStopped) return fail(stopped());
    return fail(MailError::unreachable(server.host + ":" + std::to_string(server.port) + ": " +
                                       e.text));
  }
  (*stream)->set_stop_token(stop);
  (*stream)->set_deadline(connect_deadline);
  // From here on the session owns the connection: every early return below
  // destroys it, which closes the socket and frees any half-made TLS state.
  auto session = std::make_unique<ImapSession>(std::move(*stream));

  switch (server.security) {
    case Security::kTls: {
      auto tls = session->stream().start_tls(server.host);
      if (!tls) return fail(connect_phase_error(tls.error()));
      if (auto g = skip_greeting(*session); !g) return fail(std::move(g).error());
      break;
    }
    case Security::kPlain:
      if (auto g = skip_greeting(*session); !g) return fail(std::move(g).error());
      break;
    case Security::kStarttls: {
      if (auto g = skip_greeting(*session); !g) return fail(std::move(g).error());
      session->clear_deadline_passed();
      auto st = session->starttls();
      if (!st) {
        if (session->deadline_passed()) return fail(MailError::timed_out(kStepConnectingImap));
        return fail(mail_error_from_imap(st.error()));
      }
      auto tls = session->stream().start_tls(server.host);
      if (!tls) return fail(connect_phase_error(tls.error()));
      break;
    }
  }

  if (auto s = sign_in(*session, user, secret, auth); !s) return fail(std::move(s).error());
  return session;
}

SessionResult open_imap_session(const MailAccount& account, std::stop_token stop) {
  const MailConfig& c = account.config;
  auto first = imap_connect(c.imap, c.username, account.secret, c.auth, stop);
  if (first || c.preset != "icloud" || first.error().kind != MailError::Kind::kSignInRefused)
    return first;
  std::size_t at = c.username.find('@');
  if (at == std::string::npos || at == 0) return first;
  return imap_connect(c.imap, c.username.substr(0, at), account.secret, c.auth, stop);
}

}  // namespace tamsolix::mail::imap
