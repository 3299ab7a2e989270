/*
 * Runs the IMAP half, then the SMTP half, and stops at the first failure, so SMTP isn't contacted
 * when IMAP fails. The IMAP steps go through with_imap_timeout one by one, while the whole SMTP
 * half shares one deadline fixed before it connects. The report gathered over IMAP is returned
 * only if SMTP succeeds too.
 */
#include "mail/mailbox_check.h"

#include <atomic>

#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "mail/imap/imap_response.h"
#include "mail/smtp/smtp_transport.h"
#include "mail/texts.h"

namespace tamsolix::mail {
namespace {

// Read once at the start of an SMTP test, so a new value doesn't affect a test already under way.
std::atomic<std::int64_t> smtp_limit_ms{60'000};

// LOGOUT is answered at once by any working server; one that stalls must not
// hold the test (or the owner's window) for long.
constexpr std::chrono::seconds kLogoutLimit{10};

// Either extension is enough: MOVE does it in one command, and UIDPLUS lets a copied message be
// expunged by its UID without touching others marked deleted.
bool offers_move(const std::vector<std::string>& capabilities) {
  for (const auto& c : capabilities)
    if (imap::atom_is(c, "MOVE") || imap::atom_is(c, "UIDPLUS")) return true;
  return false;
}

Result<MailboxReport, MailError> imap_half(const MailAccount& account, std::stop_token stop) {
  auto session = imap::open_imap_session(account, stop);
  if (!session) return fail(std::move(session).error());
  auto& s = **session;
  // The steps sit in a lambda called at once, because TRY returns from the function around it on
  // failure. Here that leaves just the lambda, and the logout below still runs.
  auto report = [&]() -> Result<MailboxReport, MailError> {
    MailboxReport r;
    TRY(inbox, imap::with_imap_timeout(s, kStepTestingImap,
                                       [](imap::ImapSession& s) { return s.examine("INBOX"); }));
    r.inbox_messages = inbox.exists;
    TRY(caps, imap::with_imap_timeout(s, kStepTestingImap,
                                      [](imap::ImapSession& s) { return s.capability(); }));
    r.can_move = offers_move(caps);
    TRY(sent, imap::with_imap_timeout(s, kStepTestingImap, [](imap::ImapSession& s) {
          return imap::find_sent_folder(s);
        }));
    r.sent_folder = std::move(sent);
    return r;
  }();
  s.set_deadline(net::Clock::now() + kLogoutLimit);
  // The outcome is dropped: a failed logout doesn't spoil a good report or replace an earlier
  // error.
  s.logout().ok();
  return report;
}

}  // namespace

void set_smtp_test_limit_for_testing(std::chrono::milliseconds limit) {
  smtp_limit_ms = limit.count();
}

Result<void, MailError> test_smtp_sign_in(const MailAccount& account, std::stop_token stop) {
  auto transport = smtp::smtp_transport(account.config, account.secret);
  if (!transport) return fail(std::move(transport).error());
  net::Deadline deadline = net::Clock::now() + std::chrono::milliseconds(smtp_limit_ms.load());
  auto failed = [&](const smtp::SmtpFailure& f) {
    // A timeout counts as running out of time only once the shared deadline has passed; an earlier
    // one is translated like other SMTP failures. A stop request is also reported as timed out.
    bool out_of_time =
        (f.timed_out && net::Clock::now() >= deadline) || f.stopped || stop.stop_requested();
    return out_of_time ? MailError::timed_out(kStepSigningInSmtp) : smtp::mail_error_from_smtp(f);
  };
  auto session = smtp::SmtpSession::connect(*transport, deadline, stop);
  if (!session) return fail(failed(session.error()));
  auto signed_in = (*session)->authenticate();
  if (!signed_in) return fail(failed(signed_in.error()));
  auto noop = (*session)->noop();
  if (!noop) {
    MailError e = failed(noop.error());
    // Running out of time returns here, without QUIT. Other NOOP failures go on to QUIT and end as
    // the connection-closed error below, as does a reply code other than 250.
    if (e.kind == MailError::Kind::kTimedOut) return fail(std::move(e));
  }
  (*session)->quit(deadline);
  if (!noop || *noop != 250)
    return fail(MailError::unreachable(std::string(kSmtpConnectionClosed)));
  return ok();
}

Result<MailboxReport, MailError> test_mailbox(const MailAccount& account, std::stop_token stop) {
  TRY(report, imap_half(account, stop));
  TRY_VOID(test_smtp_sign_in(account, stop));
  return report;
}

}  // namespace tamsolix::mail
