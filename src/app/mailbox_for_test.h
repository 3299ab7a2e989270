#pragma once

// The mailbox a real-program case sets up before the program starts: alice
// on the test's own dovecot and SMTP peers, plain connections on loopback.

#include <cstdint>
#include <string>

#include "mail/mail_config.h"
#include "store/connections.h"
#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::app {

inline Result<std::int64_t> add_test_mailbox(store::DataState& data, std::uint16_t imap_port,
                                             std::uint16_t smtp_port) {
  mail::MailConfig mailbox;
  mailbox.preset = "other";
  mailbox.email = "alice@example.com";
  mailbox.username = "alice";
  mailbox.imap = {"127.0.0.1", imap_port, mail::Security::kPlain};
  mailbox.smtp = {"127.0.0.1", smtp_port, mail::Security::kPlain};
  return store::add_connection(data, "mail", mailbox.email, mail::write_mail_config(mailbox),
                               std::string("alicepw"));
}

}  // namespace tamsolix::app
