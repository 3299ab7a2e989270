#pragma once

// One blocking TCP connection, optionally upgraded to TLS, for the IMAP and
// SMTP clients. Every operation runs under the stream's deadline and gives up
// within a fraction of a second of a stop request (the socket is polled in
// short slices and the stop token checked between them).
//
// TLS trusts only the program's built-in roots (trusted_roots.h, plus an
// authority added for tests through add_trusted_roots_for_testing), never the
// system store; TLS 1.2 and 1.3 only; the chain and the server name are
// verified; no client certificate is sent.
//
// A stream is owned by one thread at a time. Destroying it (or a failed
// connect or handshake) closes the socket and frees any TLS state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

struct ssl_ctx_st;
struct ssl_st;

namespace tamsolix::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A deadline that never passes.
inline constexpr Deadline kNoDeadline = Deadline::max();

enum class StreamErrorKind {
  kTimedOut,  // the deadline (or a connect limit) passed first
  kStopped,   // the stop token was triggered
  kResolve,   // the host name gave no address
  kConnect,   // no address accepted the connection
  kTls,       // handshake or certificate failure
  kBadName,   // a host that is no valid DNS name or IP address (TLS only)
  kClosed,    // the peer ended the connection
  kIo,        // any other read or write failure
  kTooLong,   // a line longer than the caller allowed
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::kIo;
  std::string text;
};

template <class T>
using StreamResult = Result<T, StreamError>;

// The shared TLS client configuration: built once for the process on first use
// and never changed after (a test authority added later is picked up by
// building a new one, which only tests ever do). Thread-safe.
std::shared_ptr<ssl_ctx_st> tls_client_config();

// Whether `host` may be used as a TLS server name: an IPv4 or IPv6 address, or
// a DNS name of letters, digits, "-" and "_" in dot-separated labels of 1 to 63
// characters (253 at most in all, one trailing dot allowed).
bool is_valid_tls_server_name(std::string_view host);

enum class TcpLimit { kAllAttempts, kEachAttempt };

class TcpStream {
 public:
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves `host` (within the first attempt's limit and the stop token) and
  // tries each address in order, each attempt bounded by what is left of
  // `tcp_limit` and of `deadline`. `tcp_limit` counts from now for all
  // attempts together (IMAP), or anew for each attempt (SMTP).
  // Failure texts:
  //   kResolve  "could not resolve to any address"
  //   kConnect  the error of the last address tried (strerror text)
  //   kTimedOut "connection timed out"
  static StreamResult<std::unique_ptr<TcpStream>> connect(
      const std::string& host, std::uint16_t port, std::chrono::milliseconds tcp_limit,
      Deadline deadline, std::stop_token stop = {}, TcpLimit limit = TcpLimit::kAllAttempts);

  // The TLS handshake on this connection (implicit TLS, or after STARTTLS),
  // with `server_name` for SNI and the name check. Fails with kBadName for an
  // unusable name (before anything is sent) or kTls with the reason (for a
  // certificate, the verifier's text, e.g. "certificate verify failed:
  // hostname mismatch"). Bytes already buffered from the plain connection are
  // dropped. On failure the stream is closed.
  StreamResult<void> start_tls(std::string_view server_name);
  bool is_tls() const { return ssl_ != nullptr; }

  // Every read and write below runs until this deadline and this stop token.
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  Deadline deadline() const { return deadline_; }
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }

  // Appends one line, up to and including its LF, to `out`. A line longer than
  // `max_bytes` fails with kTooLong; end of stream before the LF with kClosed.
  StreamResult<void> read_line(std::string& out, std::size_t max_bytes);
  // Appends exactly `n` bytes to `out` (one copy from the receive buffer).
  StreamResult<void> read_exact(std::size_t n, std::string& out);
  StreamResult<void> write_all(std::string_view bytes);

  // Closes the connection now (sends a TLS close alert when it can without
  // waiting). Later calls fail with kClosed.
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  explicit TcpStream(int fd);

  // Fills the receive buffer with at least one more byte.
  StreamResult<void> fill();
  // Waits until the socket is readable (`want_write` false) or writable.
  StreamResult<void> wait(bool want_write, Deadline deadline);
  StreamError tls_error(int ssl_result, std::string_view during);

  int fd_ = -1;
  ssl_st* ssl_ = nullptr;
  std::shared_ptr<ssl_ctx_st> ctx_;  // keeps the configuration alive for ssl_
  std::string buf_;                  // bytes received, not yet handed out
  std::size_t buf_pos_ = 0;
  Deadline deadline_ = kNoDeadline;
  std::stop_token stop_;
};

}  // namespace tamsolix::net
