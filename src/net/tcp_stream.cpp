/*
 * Opens TCP connections under a time limit and a stop token, can turn them into TLS, and reads
 * them through a buffer. connect resolves the name and tries its addresses in turn; start_tls can
 * follow on the same socket. Sockets are non-blocking, and waits on them go through poll_until,
 * which keeps the deadline and the stop token in force. read_line and read_exact take from buf_
 * and call fill for more, while write_all sends directly. close drops the TLS object, socket and
 * buffer together, and later reads and writes that need the socket report it as closed.
 */
#include "net/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/trusted_roots.h"

namespace tamsolix::net {
namespace {

// How often a blocked operation looks at its stop token.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// The most one read adds: fill grows the buffer by this much and then cuts it to what arrived.
constexpr std::size_t kReadChunk = 16 * 1024;

StreamError err(StreamErrorKind kind, std::string text) { return {kind, std::move(text)}; }

std::string errno_text(int e) { return std::strerror(e); }

std::shared_ptr<ssl_ctx_st> build_config() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  std::shared_ptr<ssl_ctx_st> owned(ctx, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // A peer that drops the connection without a close alert reads as the end of
  // the stream, as on a plain connection.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Without this a client carries on even when the certificate does not verify. No callback is
  // given, so OpenSSL's own verdict decides.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = X509_STORE_new();
  std::string pem = trusted_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is no error worth stopping for
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text leaves an error behind
  // Hands the store over to the context, which frees it; freeing it here as well would be a double
  // free.
  SSL_CTX_set_cert_store(ctx, store);
  return owned;
}

// A socket BIO that writes with MSG_NOSIGNAL. OpenSSL's own socket BIO uses
// write(), which raises SIGPIPE (ending the whole program) when the server has
// closed its end while the client still sends.
int bio_write(BIO* b, const char* data, int len) {
  // The retry flag tells OpenSSL that a failed call may be repeated: SSL_get_error then reports
  // WANT_WRITE and the caller polls. Without it the failure is final, so a flag left from an
  // earlier call must be cleared first.
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bio_read(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
  ssize_t n = ::recv(fd, out, static_cast<std::size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

// A flush must report success, or the handshake would not move on. There is nothing to flush,
// because bio_write hands its bytes straight to the socket.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  // BIO_new leaves this mark to the create hook, and OpenSSL refuses to read or write a BIO
  // without it.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  // Built once, on first use, and kept for the life of the program: BIO_get_new_index uses up a
  // type number on each call, and live BIOs point to this table.
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tamsolix socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for `events` on `fd` until `deadline`, in slices that look at `stop`.
StreamResult<void> poll_until(int fd, short events, Deadline deadline, const std::stop_token& stop,
                              std::string_view timeout_text) {
  for (;;) {
    // Checked before the deadline, so a stop wins when both have come.
    if (stop.stop_requested()) return fail(err(StreamErrorKind::kStopped, "stopped"));
    auto now = Clock::now();
    if (now >= deadline) return fail(err(StreamErrorKind::kTimedOut, std::string(timeout_text)));
    auto slice = std::min<Clock::duration>(deadline - now, kPollSlice);
    // Rounded up and never below 1: a rest of 0.4 ms would otherwise become 0, and poll would
    // return at once and spin until the deadline.
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, std::max(ms, 1));
    // Also reached when the socket has an error or was hung up; the caller's next socket call then
    // reports it.
    if (n > 0) return ok();
    if (n < 0 && errno != EINTR) return fail(err(StreamErrorKind::kIo, errno_text(errno)));
  }
}

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// One name lookup on a thread of its own. getaddrinfo has no time limit of
// its own (a resolver that never answers holds it for its retries), so the
// caller waits only as long as its deadline and stop token allow and then
// leaves the lookup to end by itself; whichever side comes last frees it.
struct Lookup {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;         // GUARDED_BY(mu)
  bool abandoned = false;    // GUARDED_BY(mu)
  int rc = 0;                // GUARDED_BY(mu)
  addrinfo* list = nullptr;  // GUARDED_BY(mu)
};

StreamResult<AddressList> resolve(const std::string& host, std::uint16_t port, Deadline deadline,
                                  const std::stop_token& stop) {
  // Shared by both threads, so the state lives until the later one is done. The thread also gets
  // its own copy of host and port, since it can outlive the caller's arguments.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::lock_guard lock(lookup->mu);
    // Under the lock exactly one side ends up with the list: either the caller has given up and it
    // is freed here, or done is set and the caller takes it over.
    if (lookup->abandoned) {
      if (rc == 0) ::freeaddrinfo(list);
      return;
    }
    lookup->rc = rc;
    lookup->list = list;
    lookup->done = true;
    lookup->finished.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mu);
  while (!lookup->done) {
    auto now = Clock::now();
    if (stop.stop_requested() || now >= deadline) {
      lookup->abandoned = true;
      if (stop.stop_requested()) return fail(err(StreamErrorKind::kStopped, "stopped"));
      return fail(err(StreamErrorKind::kTimedOut, "connection timed out"));
    }
    // A stop request does not wake this wait, hence the slices; a lookup that ends does.
    lookup->finished.wait_for(lock, std::min<Clock::duration>(deadline - now, kPollSlice));
  }
  int rc = lookup->rc;
  // Common ways for a name to yield no address share one text; other codes keep the resolver's
  // wording.
  if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL ||
      rc == EAI_AGAIN || (rc == 0 && lookup->list == nullptr))
    return fail(err(StreamErrorKind::kResolve, "could not resolve to any address"));
  if (rc != 0) return fail(err(StreamErrorKind::kResolve, ::gai_strerror(rc)));
  return AddressList(lookup->list, ::freeaddrinfo);
}

}  // namespace

std::shared_ptr<ssl_ctx_st> tls_client_config() {
  static std::mutex mu;
  static std::shared_ptr<ssl_ctx_st> config;  // GUARDED_BY(mu)
  static std::uint64_t built_for = 0;         // GUARDED_BY(mu)
  std::lock_guard lock(mu);
  // Read before the build, so roots added while it runs leave built_for behind and the next call
  // builds again.
  std::uint64_t generation = trusted_roots_generation();
  if (!config || built_for != generation) {
    // A failed build stores null, which makes the next call try again. Streams hold their own
    // reference, so a replaced config lives on for the connections that use it.
    config = build_config();
    built_for = generation;
  }
  return config;
}

bool is_valid_tls_server_name(std::string_view host) {
  std::string h(host);
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &a6) == 1)
    return true;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // Runs up to start == size so that an empty last label is still seen: "a.." loses one dot above,
  // and the label after the remaining dot is empty and fails.
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
      if (!fine) return false;
    }
    start = end + 1;
  }
  return true;
}

TcpStream::TcpStream(int fd) : fd_(fd) {}

TcpStream::~TcpStream() { close(); }

StreamResult<std::unique_ptr<TcpStream>> TcpStream::connect(const std::string& host,
                                                            std::uint16_t port,
                                                            std::chrono::milliseconds tcp_limit,
                                                            Deadline deadline, std::stop_token stop,
                                                            TcpLimit limit) {
  // The lookup and the attempts share this limit unless it is renewed below: with 10 s and a
  // lookup of 4 s, 6 s remain for all addresses together. The overall deadline caps it either way.
  Deadline tcp_deadline = std::min(deadline, Clock::now() + tcp_limit);
  TRY(addresses, resolve(host, port, tcp_deadline, stop));

  StreamError last = err(StreamErrorKind::kResolve, "could not resolve to any address");
  for (addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
    if (limit == TcpLimit::kEachAttempt)
      tcp_deadline = std::min(deadline, Clock::now() + tcp_limit);
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = err(StreamErrorKind::kConnect, errno_text(errno));
      continue;
    }
    // Owns the socket from here, so a continue or a failed return below closes it.
    std::unique_ptr<TcpStream> s(new TcpStream(fd));
    if (!set_nonblocking(fd)) {
      last = err(StreamErrorKind::kConnect, errno_text(errno));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = err(StreamErrorKind::kConnect, errno_text(errno));
        continue;
      }
      // The socket turns writable when the attempt has ended, whether it worked or not; SO_ERROR
      // below tells which.
      auto waited = poll_until(fd, POLLOUT, tcp_deadline, stop, "connection timed out");
      if (!waited) {
        // With a limit per attempt, an address that stays silent lets the
        // next one try; the time-out is the answer only if it was the last.
        bool next = limit == TcpLimit::kEachAttempt &&
                    waited.error().kind == StreamErrorKind::kTimedOut && Clock::now() < deadline;
        // A stop, a poll error or a spent overall deadline ends the whole connect, as does a
        // time-out when the limit is shared.
        if (!next) return fail(std::move(waited).error());
        last = std::move(waited).error();
        continue;
      }
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        last = err(StreamErrorKind::kConnect, errno_text(so_error));
        continue;
      }
    }
    return s;
  }
  return fail(std::move(last));
}

// Picks the most telling cause: a failed certificate check, then OpenSSL's own error, then errno,
// else a closed connection. SSL_get_error comes first because it has to follow the failed call
// directly; the queue is emptied at the end so that nothing is left for the next call.
StreamError TcpStream::tls_error(int ssl_result, std::string_view during) {
  int code = SSL_get_error(ssl_, ssl_result);
  long verify = SSL_get_verify_result(ssl_);
  unsigned long e = ERR_peek_last_error();
  std::string text;
  if (verify != X509_V_OK) {
    text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  } else if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : "TLS error";
  } else if (code == SSL_ERROR_SYSCALL && errno != 0) {
    text = errno_text(errno);
  } else {
    text = std::string("the connection was closed during ") + std::string(during);
  }
  ERR_clear_error();
  return err(StreamErrorKind::kTls, text);
}

// Runs the handshake on the connected socket within deadline_ and stop_, not the arguments given
// to connect. Any failure closes the stream, so a caller cannot fall back to plain text on it.
StreamResult<void> TcpStream::start_tls(std::string_view server_name) {
  if (fd_ < 0) return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
  std::string name(server_name);
  if (!is_valid_tls_server_name(name)) {
    close();
    return fail(err(StreamErrorKind::kBadName, "'" + name + "' is not a valid server name"));
  }
  ctx_ = tls_client_config();
  ssl_ = ctx_ ? SSL_new(ctx_.get()) : nullptr;
  if (ssl_ == nullptr) {
    close();
    return fail(err(StreamErrorKind::kTls, "could not set up TLS"));
  }
  BIO* bio = BIO_new(socket_method());
  if (bio == nullptr) {
    close();
    return fail(err(StreamErrorKind::kTls, "could not set up TLS"));
  }
  // The BIO carries only the descriptor's number and does not own it: SSL_free releases the BIO,
  // and close closes the socket.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
  SSL_set_bio(ssl_, bio, bio);  // the SSL object owns the BIO from here
  in_addr a4{};
  in6_addr a6{};
  bool is_ip =
      ::inet_pton(AF_INET, name.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &a6) == 1;
  if (is_ip) {
    // An IP address is matched against the certificate's IP entries and gets no server name
    // extension, which carries DNS names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
  } else {
    // The first call only tells the server which name is wanted; the second makes verification
    // compare the certificate with it. Without the second, a valid certificate for another name
    // would pass.
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    SSL_set1_host(ssl_, name.c_str());
  }
  // Whatever a server sent after its STARTTLS answer came before the
  // encryption; none of it may be read as if it were protected.
  buf_.clear();
  buf_pos_ = 0;
  ERR_clear_error();
  for (;;) {
    int r = SSL_connect(ssl_);
    if (r == 1) return ok();
    int code = SSL_get_error(ssl_, r);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      auto waited = wait(code == SSL_ERROR_WANT_WRITE, deadline_);
      if (!waited) {
        close();
        return fail(std::move(waited).error());
      }
      continue;
    }
    StreamError e = tls_error(r, "the handshake");
    close();
    return fail(std::move(e));
  }
}

StreamResult<void> TcpStream::wait(bool want_write, Deadline deadline) {
  return poll_until(fd_, want_write ? POLLOUT : POLLIN, deadline, stop_, "timed out");
}

// Adds at least one byte to buf_ or fails. The buffer is grown before the read, so each way out
// cuts it back to the bytes that arrived; otherwise the padding would be read as data.
StreamResult<void> TcpStream::fill() {
  if (fd_ < 0) return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
  // Drops the consumed front once it is at least half the buffer, so bytes are not moved on each
  // call: with 16384 held, 8192 consumed triggers it and 8191 does not.
  if (buf_pos_ > 0 && buf_pos_ * 2 >= buf_.size()) {
    buf_.erase(0, buf_pos_);
    buf_pos_ = 0;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  for (;;) {
    if (stop_.stop_requested()) {
      buf_.resize(old);
      return fail(err(StreamErrorKind::kStopped, "stopped"));
    }
    if (ssl_ != nullptr) {
      // SSL_get_error looks at this thread's error queue, so a leftover entry would make a plain
      // wait look like a failure.
      ERR_clear_error();
      int r = SSL_read(ssl_, buf_.data() + old, static_cast<int>(kReadChunk));
      if (r > 0) {
        buf_.resize(old + static_cast<std::size_t>(r));
        return ok();
      }
      int code = SSL_get_error(ssl_, r);
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        auto waited = wait(code == SSL_ERROR_WANT_WRITE, deadline_);
        if (!waited) {
          buf_.resize(old);
          return fail(std::move(waited).error());
        }
        continue;
      }
      buf_.resize(old);
      if (code == SSL_ERROR_ZERO_RETURN)
        return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
      StreamError e = tls_error(r, "a read");
      // tls_error always says kTls; trouble on a running connection is reported as kIo, as it is
      // without TLS.
      e.kind = StreamErrorKind::kIo;
      return fail(std::move(e));
    }
    ssize_t n = ::recv(fd_, buf_.data() + old, kReadChunk, 0);
    if (n > 0) {
      buf_.resize(old + static_cast<std::size_t>(n));
      return ok();
    }
    if (n == 0) {
      buf_.resize(old);
      return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto waited = wait(false, deadline_);
      if (!waited) {
        buf_.resize(old);
        return fail(std::move(waited).error());
      }
      continue;
    }
    // Saved first because the resize may change errno.
    int e = errno;
    buf_.resize(old);
    return fail(err(StreamErrorKind::kIo, errno_text(e)));
  }
}

// Appends to out up to and including the line feed; what out held before stays. The limit counts
// the line feed: with 5, "abcd\n" fits and "abcde\n" fails. On failure, pieces taken in earlier
// rounds remain in out and are gone from the buffer.
StreamResult<void> TcpStream::read_line(std::string& out, std::size_t max_bytes) {
  std::size_t taken = 0;
  for (;;) {
    std::string_view avail(buf_.data() + buf_pos_, buf_.size() - buf_pos_);
    std::size_t lf = avail.find('\n');
    std::size_t n = lf == std::string_view::npos ? avail.size() : lf + 1;
    // Checked even when no line feed has been found yet, so an endless line is refused once the
    // buffered part passes the limit.
    if (taken + n > max_bytes) {
      return fail(err(StreamErrorKind::kTooLong, "a line of the answer is too long"));
    }
    out.append(avail.substr(0, n));
    buf_pos_ += n;
    taken += n;
    if (lf != std::string_view::npos) return ok();
    TRY_VOID(fill());
  }
}

// Uses buffered bytes before the socket: for 10 bytes with 3 buffered it takes 3, calls fill and
// goes on for 7. Surplus stays buffered for the next read. A failure leaves the part read so far
// in out.
StreamResult<void> TcpStream::read_exact(std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  while (n > 0) {
    if (buf_pos_ == buf_.size()) TRY_VOID(fill());
    std::size_t k = std::min(n, buf_.size() - buf_pos_);
    out.append(buf_, buf_pos_, k);
    buf_pos_ += k;
    n -= k;
  }
  return ok();
}

// Returns once all bytes are handed over; an empty text succeeds even on a closed stream. A
// failure does not tell how much went out.
StreamResult<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
    if (stop_.stop_requested()) return fail(err(StreamErrorKind::kStopped, "stopped"));
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // SSL_write takes an int, so larger texts go in pieces of at most 1 MiB. After a wait the
      // same pointer and length are passed again, which OpenSSL demands of a repeated write.
      int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      int r = SSL_write(ssl_, bytes.data(), chunk);
      if (r > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(r));
        continue;
      }
      int code = SSL_get_error(ssl_, r);
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        TRY_VOID(wait(code == SSL_ERROR_WANT_WRITE, deadline_));
        continue;
      }
      if (code == SSL_ERROR_ZERO_RETURN)
        return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
      StreamError e = tls_error(r, "a write");
      e.kind = StreamErrorKind::kIo;
      return fail(std::move(e));
    }
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      TRY_VOID(wait(true, deadline_));
      continue;
    }
    // With MSG_NOSIGNAL a peer that has gone shows up as EPIPE here instead of a signal.
    if (errno == EPIPE || errno == ECONNRESET)
      return fail(err(StreamErrorKind::kClosed, "the connection was closed"));
    return fail(err(StreamErrorKind::kIo, errno_text(errno)));
  }
  return ok();
}

void TcpStream::close() {
  // TLS goes first because the close alert is written through the socket, which must still be
  // open.
  if (ssl_ != nullptr) {
    // One non-blocking attempt at a close alert; never wait for the peer's.
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the stream as closed and makes a second close harmless, such as the destructor's after
    // a failed handshake: the system may have given the old number to another socket by then.
    fd_ = -1;
  }
  buf_.clear();
  buf_pos_ = 0;
}

}  // namespace tamsolix::net
