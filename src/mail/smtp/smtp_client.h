#pragma once

// Our own small SMTP client on the shared TCP/TLS stream (net/tcp_stream.h):
// implicit TLS, required STARTTLS or no encryption; EHLO; AUTH PLAIN, LOGIN
// and XOAUTH2; MAIL, RCPT, DATA with dot-stuffing on the wire; NOOP; QUIT.
//
// Every read and write runs until the deadline given to connect() and gives
// up within a fraction of a second of a stop request. A session belongs to one
// thread. Failures keep the server's reply code where there was one, and say
// whether a time-out or a stop caused them, so that mail_error_from_smtp and
// the callers can tell the owner what happened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_config.h"
#include "net/tcp_stream.h"
#include "util/result.h"

namespace tamsolix::mail::smtp {

enum class Mechanism { kPlain, kLogin, kXoauth2 };
std::string_view mechanism_name(Mechanism m);

// How to reach and sign in to one SMTP server; built fresh for each use.
struct SmtpTransport {
  std::string host;  // also the TLS server name
  std::uint16_t port = 0;
  Security security = Security::kTls;
  std::string username;
  std::string secret;                 // app password or access token
  std::vector<Mechanism> mechanisms;  // in order of preference
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};  // per TCP attempt
  std::string hello_name;                                               // EHLO argument
};

struct SmtpFailure {
  std::optional<int> code;  // the server's 4xx or 5xx reply
  bool timed_out = false;   // an input/output time-out caused it
  bool stopped = false;     // a stop request ended it
  std::string text;         // the server's reply line(s), or what went wrong
};

template <class T>
using SmtpResult = Result<T, SmtpFailure>;

// The first of `wanted` that the server offers, or none.
std::optional<Mechanism> pick_mechanism(const std::vector<Mechanism>& wanted,
                                        const std::set<std::string>& offered);

// The bytes as they go between DATA and the final ".": a "." doubled at the
// start of every line, a CR LF added when the message does not end with one.
std::string dot_stuff(std::string_view message);

// The EHLO argument of this computer: its host name, or "[127.0.0.1]" when the
// name cannot be read or is not a plain ASCII name.
std::string default_hello_name();

class SmtpSession {
 public:
  // Connects, sets up TLS as the security asks, reads the greeting and says
  // EHLO (again after STARTTLS). Nothing is sent unencrypted past EHLO when
  // STARTTLS is required: a server that does not offer it fails here.
  static SmtpResult<std::unique_ptr<SmtpSession>> connect(const SmtpTransport& transport,
                                                          net::Deadline deadline,
                                                          std::stop_token stop = {});
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  const std::set<std::string>& extensions() const { return extensions_; }
  const std::set<std::string>& auth_mechanisms() const { return auth_; }

  // AUTH with the first configured mechanism the server offers.
  SmtpResult<void> authenticate();
  // The reply code of NOOP.
  SmtpResult<int> noop();
  // MAIL FROM, RCPT TO, DATA. `message` must use CR LF line ends.
  // `before_message` runs once the server answered DATA, before the first
  // byte of the message goes out; when it answers false nothing is written and
  // the send fails (the connection is then to be dropped, which the server
  // takes as no mail).
  SmtpResult<void> send_mail(std::string_view from, std::string_view to, std::string_view message,
                             const std::function<bool()>& before_message = nullptr);
  // Whether some of the message may have reached the server (the DATA
  // command was answered with 354 and writing began), and whether the server
  // took it (250 after the final ".").
  bool data_started() const { return data_started_; }
  // Whether the whole message and its final "." were written.
  bool data_written() const { return data_written_; }
  bool data_accepted() const { return data_accepted_; }

  // QUIT, waiting for the answer until `deadline` at most; the answer and any
  // failure are ignored. The connection is closed afterwards.
  void quit(net::Deadline deadline);

 private:
  SmtpSession(const SmtpTransport& transport, std::unique_ptr<net::TcpStream> stream);

  struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // text after "ddd-" / "ddd "
    std::string text() const;        // "ddd first line ..." for failure texts
  };
  SmtpResult<Reply> read_reply();
  SmtpResult<void> write_line(std::string_view line);
  // Sends `line` and reads the reply; a reply other than `expect` fails.
  SmtpResult<Reply> command(std::string_view line, int expect, int also = 0);
  SmtpResult<void> ehlo();
  SmtpFailure from_stream(const net::StreamError& e) const;
  SmtpFailure from_reply(const Reply& r) const;

  SmtpTransport transport_;
  std::unique_ptr<net::TcpStream> stream_;
  std::set<std::string> extensions_;  // EHLO keywords, upper case
  std::set<std::string> auth_;        // mechanisms after AUTH, upper case
  bool data_started_ = false;
  bool data_written_ = false;
  bool data_accepted_ = false;
};

}  // namespace tamsolix::mail::smtp
