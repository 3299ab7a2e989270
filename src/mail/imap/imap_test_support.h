#pragma once

// Shared by the IMAP tests: servers of a dovecot peer, accounts, and shorter
// limits for tests of silent servers.

#include <ostream>
#include <string>

#include "mail/imap/imap_connect.h"
#include "peers/dovecot_peer.h"

namespace tamsolix::mail {
// Readable failure output for MailError comparisons.
inline void PrintTo(const MailError& e, std::ostream* os) {
  *os << "MailError(" << static_cast<int>(e.kind) << ", \"" << e.text << "\")";
}
}  // namespace tamsolix::mail

namespace tamsolix::mail::imap {
inline void PrintTo(const ImapError& e, std::ostream* os) {
  *os << "ImapError(" << static_cast<int>(e.kind) << ", \"" << e.text << "\", \"" << e.code
      << "\")";
}
}  // namespace tamsolix::mail::imap

namespace tamsolix::mail::imap::testing {

inline Server server_of(const peers::DovecotPeer& d, Security security) {
  return Server{d.address(), security == Security::kTls ? d.tls_port() : d.port(), security};
}

inline MailAccount account_of(const Server& imap, std::string user, std::string secret,
                              std::string preset = "other") {
  MailAccount a;
  a.config.preset = std::move(preset);
  a.config.email = user.find('@') == std::string::npos ? user + "@example.com" : user;
  a.config.username = std::move(user);
  a.config.imap = imap;
  a.config.smtp = imap;
  a.secret = std::move(secret);
  return a;
}

// Limits of a fraction of a second while it lives.
class ShortImapLimits {
 public:
  explicit ShortImapLimits(std::chrono::milliseconds each = std::chrono::milliseconds(700)) {
    set_imap_limits_for_testing({each, each / 2, each, each, each});
  }
  ~ShortImapLimits() { set_imap_limits_for_testing({}); }
};

}  // namespace tamsolix::mail::imap::testing
