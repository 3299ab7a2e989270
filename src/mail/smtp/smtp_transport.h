#pragma once

// The SMTP side of a mailbox: its transport settings from the stored
// MailConfig and secret, and the one mapping of SMTP failures to MailError.

#include <string>

#include "mail/mail_config.h"
#include "mail/mail_error.h"
#include "mail/smtp/smtp_client.h"

namespace tamsolix::mail::smtp {

// The transport for a mailbox: its smtp server with the stored port and
// security (the port is never guessed from the security), the user name and
// `secret`, PLAIN then LOGIN for a password and XOAUTH2 alone for Microsoft,
// 30 seconds per TCP attempt. Connects to nothing. Fails (kind other) only
// for a TLS or STARTTLS server whose host is no valid server name.
Result<SmtpTransport, MailError> smtp_transport(const MailConfig& config, std::string secret);

// 530, 534, 535: sign_in_refused; another reply code: server_said (timed_out
// when a time-out caused it); no code: timed_out "talking to the SMTP server"
// after a time-out, unreachable otherwise.
MailError mail_error_from_smtp(const SmtpFailure& failure);

}  // namespace tamsolix::mail::smtp
