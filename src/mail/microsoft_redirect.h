#pragma once

// The loopback end of Sign in with Microsoft: a listener on 127.0.0.1 and
// [::1] that exists only while one sign-in waits for the browser to come back,
// and the wait that serves it. The browser is sent to
// "http://localhost:{port}/?..." with the sign-in's answer in the query, and
// a browser may try either loopback address for "localhost": both are ours,
// so that no other program on this computer can take the answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_error.h"
#include "net/form_encoding.h"
#include "util/result.h"

namespace tamsolix::mail {

// The query of the browser's request, form-decoded, pairs in order.
using RedirectAnswer = net::FormPairs;

// A TCP listener on 127.0.0.1 on a port the system picks, and on [::1] on the
// same port where this computer has IPv6; closed when destroyed, so the port
// accepts connections only while its owner lives.
class RedirectListener {
 public:
  // Fails with the unreachable error "could not open a local port ...".
  static Result<RedirectListener, MailError> open();
  RedirectListener(RedirectListener&& other) noexcept;
  RedirectListener& operator=(RedirectListener&& other) noexcept;
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;
  ~RedirectListener();

  // Stops listening now; the port is free again.
  void close();

  std::uint16_t port() const { return port_; }
  // The listening sockets: IPv4 first, then IPv6 when there is one.
  std::vector<int> fds() const;

 private:
  RedirectListener(int fd, int fd6, std::uint16_t port) : fd_(fd), fd6_(fd6), port_(port) {}
  int fd_ = -1;
  int fd6_ = -1;
  std::uint16_t port_ = 0;
};

// "http://localhost:{port}": no path, no trailing "/".
std::string redirect_address(std::uint16_t port);

// Serves the listener until a request for "/" arrives (its answer) or the
// deadline passes (timed_out "waiting for the Microsoft sign-in ..."); a stop
// request ends the wait at once. Connections are read side by side: each gets
// up to 8192 bytes and 10 seconds to send its request line, so a browser's
// idle speculative connection neither ends the sign-in nor holds back the
// real redirect. Any other path gets "404 Not Found" and the wait goes on.
// An accept failure ends the wait with unreachable and the system's text.
Result<RedirectAnswer, MailError> wait_for_redirect(const RedirectListener& listener,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::stop_token stop = {});

// wait_for_redirect with a deadline five minutes from now.
Result<RedirectAnswer, MailError> with_sign_in_deadline(const RedirectListener& listener,
                                                        std::stop_token stop = {});

// The value of the first pair named exactly `name`.
std::optional<std::string> query_param(const RedirectAnswer& answer, std::string_view name);

// Shorter waits for tests: the whole sign-in wait and a connection's time to
// send its request. Zero restores the defaults (5 minutes, 10 seconds).
void set_redirect_limits_for_testing(std::chrono::milliseconds wait,
                                     std::chrono::milliseconds request);

}  // namespace tamsolix::mail
