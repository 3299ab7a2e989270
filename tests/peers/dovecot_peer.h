#pragma once

// A private dovecot IMAP server on loopback for tests, in a throw-away folder:
//
//   peers::DovecotPeer d({.security = peers::DovecotTls::kOn});
//   d.port();      // plain IMAP (offers STARTTLS when TLS is on)
//   d.tls_port();  // implicit TLS (only when TLS is on)
//   d.save("alice", "INBOX", raw_message);
//
// TLS certificates come from make_test_ca.sh (test_ca_dir()); a test that
// connects with TLS calls trust_test_ca() first. Users sign in with LOGIN
// (passwd-file) and, with `xoauth2`, with AUTHENTICATE XOAUTH2 checked against
// a local OAuth2 introspection stand-in. Mail lives in Maildir folders owned by
// uid 4242. The server is killed with its whole process group at the end.
// Needs root (dovecot's own users), as in the test environment.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsolix::peers {

class HttpPeer;
struct DovecotTokens;

enum class DovecotTls { kOff, kOn };

struct DovecotMailbox {
  std::string name;         // full name with the configured separator
  std::string special_use;  // e.g. "\\Sent"; empty for none
};

struct DovecotOptions {
  DovecotTls security = DovecotTls::kOff;
  std::string cert = "server";  // a certificate of make_test_ca.sh: "server", "wrong", "self"
  std::string separator = "/";
  // Replaces the whole capability list (dovecot still runs hidden commands).
  std::optional<std::string> capabilities{};
  // 127.0.0.2 with disable_plaintext_auth shows LOGINDISABLED (see PEERS.md).
  std::string address = "127.0.0.1";
  bool disable_plaintext_auth = false;
  bool xoauth2 = false;
  // Record each session's commands (rawlog_in()).
  bool rawlog = false;
  // Sessions one user may have open at once from one address (dovecot's
  // mail_max_userip_connections, 10 by default).
  std::optional<int> max_connections{};
  std::map<std::string, std::string> users = {{"alice", "alicepw"}};
  // Folders made when a user first signs in; by default "Sent" flagged \Sent.
  std::vector<DovecotMailbox> mailboxes = {{"Sent", "\\Sent"}};
  // Messages put into users' INBOX once the server runs, UIDs in this order.
  std::map<std::string, std::vector<std::string>> inbox{};
};

// Makes the test authority of make_test_ca.sh trusted by the program (once).
void trust_test_ca();

class DovecotPeer {
 public:
  explicit DovecotPeer(DovecotOptions options = {});
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  const std::string& address() const { return options_.address; }
  std::uint16_t port() const { return port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The bearer token the introspection stand-in accepts for `email` (xoauth2).
  void accept_token(const std::string& token, const std::string& email);

  // doveadm: store a message, create a folder, list a mailbox's messages.
  void save(const std::string& user, const std::string& mailbox, const std::string& raw);
  void create_folder(const std::string& user, const std::string& name);
  // The folders as doveadm lists them (one per line).
  std::string folders(const std::string& user);
  // Number of messages in a folder.
  int count(const std::string& user, const std::string& mailbox);
  // Runs doveadm with these arguments; its output.
  std::string doveadm(const std::string& args);

  // Everything the clients sent, over every session of `user` (rawlog on).
  std::string rawlog_in(const std::string& user) const;
  std::string log() const;

 private:
  void start();
  void stop();
  void stop_process();

  DovecotOptions options_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
  int pid_ = -1;
  std::unique_ptr<HttpPeer> introspection_;
  std::shared_ptr<DovecotTokens> tokens_;  // token -> email, for the introspection stand-in
};

}  // namespace tamsolix::peers
