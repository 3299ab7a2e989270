#pragma once

// A real SMTP server (aiosmtpd, tests/peers/smtp_peer.py) on 127.0.0.1 for
// tests of the SMTP client and the email sender. It binds a free port, keeps
// every accepted message as the bytes that came in, and logs each command with
// whether it arrived encrypted.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace tamsolix::peers {

enum class SmtpSecurity { kPlain, kStarttls, kImplicitTls };

struct SmtpPeerOptions {
  SmtpSecurity security = SmtpSecurity::kPlain;
  std::string user = "alice";
  std::string password = "alicepw";
  std::string mechs = "PLAIN,LOGIN";  // offered in the EHLO answer
  std::string token;                  // the access token XOAUTH2 accepts
  bool require_starttls = false;
  // Certificate from make_test_ca.sh: "server", "wrong" or "self".
  std::string cert = "server";
};

struct CapturedMail {
  std::string bytes;  // as the client sent them, dot-stuffing undone
  Json envelope;      // mail_from, rcpt_tos, auth_user, auth_mech, tls
};

class SmtpPeer {
 public:
  explicit SmtpPeer(SmtpPeerOptions options = {});
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  std::uint16_t port() const { return port_; }

  // Changes failures at run time (the keys of smtp_peer.py's control.json):
  // {"rcpt": "550 5.1.1 x"}, {"stall": "quit"}, ...
  void set_control(const Json& control) const;

  std::vector<CapturedMail> messages() const;
  // One entry per command: "EHLO plain", "AUTH tls", ...; "CONNECT" per connection.
  std::vector<std::string> commands() const;
  int connections() const;

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tamsolix::peers
