#pragma once

// The owner's mailbox for job tests: a plain IMAP connection to a dovecot
// peer as "alice", with its password in the (real or test) keychain. Mail goes
// out through `smtp_port` (an aiosmtpd peer) when given, else the IMAP port.

#include <cstdint>
#include <string>

#include "mail/mail_config.h"
#include "store/connections.h"
#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::jobs {

inline Result<std::int64_t> add_owner_mailbox(store::DataState& data, std::uint16_t imap_port,
                                              std::uint16_t smtp_port = 0) {
  mail::MailConfig c;
  c.preset = "other";
  c.email = "alice@example.com";
  c.username = "alice";
  c.display_name = "Alice Owner";
  c.imap = {"127.0.0.1", imap_port, mail::Security::kPlain};
  c.smtp = c.imap;
  if (smtp_port != 0) c.smtp.port = smtp_port;
  return store::add_connection(data, "mail", c.email, mail::write_mail_config(c),
                               std::string("alicepw"));
}

}  // namespace tamsolix::jobs
