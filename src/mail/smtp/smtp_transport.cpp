/*
 * Stands at both ends of an SMTP conversation: one function prepares the settings a session opens
 * with, the other sorts the session's failure by reply code and cause. Neither keeps state between
 * calls.
 */
#include "mail/smtp/smtp_transport.h"

#include "mail/texts.h"
#include "net/tcp_stream.h"
#include "util/text.h"

namespace tamsolix::mail::smtp {

Result<SmtpTransport, MailError> smtp_transport(const MailConfig& config, std::string secret) {
  SmtpTransport t;
  t.mechanisms = config.auth == MailAuth::kMicrosoft
                     ? std::vector<Mechanism>{Mechanism::kXoauth2}
                     : std::vector<Mechanism>{Mechanism::kPlain, Mechanism::kLogin};
  t.username = config.username;
  t.secret = std::move(secret);
  // Without TLS the host serves only for connecting, so an invalid one is left to fail there.
  if (config.smtp.security != Security::kPlain &&
      !net::is_valid_tls_server_name(config.smtp.host)) {
    return fail(MailError::other(
        util::format_text(kBadSmtpServer, {config.smtp.host, "invalid server name"})));
  }
  t.host = config.smtp.host;
  t.port = config.smtp.port;
  t.security = config.smtp.security;
  t.hello_name = default_hello_name();
  return t;
}

MailError mail_error_from_smtp(const SmtpFailure& failure) {
  if (failure.code) {
    int code = *failure.code;
    // Tested ahead of the time-out, so a 535 with timed_out set still counts as a refused sign-in.
    if (code == 530 || code == 534 || code == 535) return MailError::sign_in_refused(failure.text);
    if (failure.timed_out) return MailError::timed_out(kStepTalkingToSmtp);
    return MailError::server_said(failure.text);
  }
  if (failure.timed_out) return MailError::timed_out(kStepTalkingToSmtp);
  return MailError::unreachable(failure.text);
}

}  // namespace tamsolix::mail::smtp
