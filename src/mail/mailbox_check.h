#pragma once

// The mailbox test: proves that both halves of a mailbox work before it is
// saved, and whenever the owner presses its test button. The IMAP half signs
// in, counts the INBOX, reads the capabilities and finds the Sent folder, then
// logs out; only then the SMTP half connects, signs in and says NOOP. Nothing
// is sent and nothing is written, no folder is created.

#include <chrono>
#include <stop_token>

#include "mail/mail_account.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::mail {

// The report, or the first failure met. Blocks the calling task: at most one
// connection at a time, each step under a limit.
Result<MailboxReport, MailError> test_mailbox(const MailAccount& account,
                                              std::stop_token stop = {});

// The SMTP half alone: connect, sign in, NOOP and QUIT within the limit
// (60 seconds), which running out gives timed_out "signing in to SMTP".
Result<void, MailError> test_smtp_sign_in(const MailAccount& account, std::stop_token stop = {});

// Test hook: the SMTP half's limit instead of 60 s. (The IMAP steps use the
// IMAP step limit, imap::set_imap_limits_for_testing.)
void set_smtp_test_limit_for_testing(std::chrono::milliseconds limit);

}  // namespace tamsolix::mail
