#include "mcp/endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "mcp/mcp_state.h"
#include "mcp/request.h"
#include "mcp/texts.h"
#include "util/runtime.h"

namespace tamsolix::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class McpListener {
 public:
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
};

namespace {

std::atomic<std::int64_t> g_head_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kHeadTimeLimit).count()};
std::atomic<int> g_max_connections{kMaxConnections};

// How long, and how much, an unread body is read and dropped before closing.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// After a stop, how long a connection still waits for its peer: for the rest
// of a request body, or for the peer to take the response.
constexpr std::chrono::seconds kStopGrace{2};
// How long a read or write without a time limit sleeps before it looks again
// whether a stop has set one.
constexpr int kWaitSliceMs = 1000;

// The "date" header in the fixed form HTTP requires (English names, GMT),
// whatever the locale; formatted once per second per thread.
const std::string& http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    cached.assign(buf);
    cached_at = now;
  }
  return cached;
}

class Connection;

// What the accept loop and its connections share: whether the server was
// stopped, and the connections now open, oldest first (to end them at a
// stop, and to make room at the cap).
class ServerHub {
 public:
  struct Admission {
    bool admitted = false;
    // A connection without the key that must be closed to make room; ended
    // by the caller outside the hub's lock.
    std::shared_ptr<Connection> evicted;
  };
  // At the cap, the oldest connection that has not passed the key in force
  // gives way to the newcomer, so that nobody without that key (a stranger,
  // or whoever held a key since replaced) can keep an assistant out; only
  // when all have passed it is the newcomer refused.
  Admission admit(const std::shared_ptr<Connection>& c, int cap);
  void remove(std::uint64_t seq) {
    std::lock_guard lock(mu_);
    open_.erase(seq);
  }
  void stop_all();
  // After a new key: whoever held the old one keeps no connection.
  void stop_replaced_key_connections();

 private:
  struct Slot {
    std::weak_ptr<Connection> conn;
    bool evicted = false;
  };
  std::mutex mu_;
  bool stopped_ = false;                // GUARDED_BY(mu_)
  std::uint64_t next_seq_ = 0;          // GUARDED_BY(mu_)
  std::map<std::uint64_t, Slot> open_;  // GUARDED_BY(mu_), by age
};

// A connected socket as a Beast stream: reads and writes as plain as the
// system call. Two limits can end a wait for the peer: the reader's own
// deadline, and the one a stop sets from another thread. A read that has
// neither (an idle connection waiting for its next request head) blocks in
// the system call, which a stop wakes by shutting the socket down; every other
// wait sleeps in poll() slices and looks at the limits between them.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }
  // Any thread.
  void set_stop_deadline(std::chrono::steady_clock::time_point d) {
    stop_at_.store(d.time_since_epoch().count());
  }
  // Whether a read may block without a limit: only while reading a head.
  void allow_plain_block(bool allow) { plain_block_ = allow; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    iovec iov[kMaxIov];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = fill(iov, buffers);
    for (;;) {
      bool plain = plain_block_ && !deadline_ && stop_at_.load() == kNoStop;
      ssize_t n = ::recvmsg(fd_, &msg, plain ? 0 : MSG_DONTWAIT);
      if (n > 0) return ec = {}, static_cast<std::size_t>(n);
      if (n == 0) return ec = http::error::end_of_stream, 0;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(POLLIN, ec)) return 0;
        continue;
      }
      return ec = beast::error_code(errno, beast::system_category()), 0;
    }
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    iovec iov[kMaxIov];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = fill(iov, buffers);
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return ec = {}, static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(POLLOUT, ec)) return 0;
        continue;
      }
      return ec = beast::error_code(errno, beast::system_category()), 0;
    }
  }

  // The throwing forms that Beast's stream concepts ask for.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  static constexpr std::size_t kMaxIov = 16;
  template <class Buffers>
  static std::size_t fill(iovec* iov, const Buffers& buffers) {
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < kMaxIov; ++it) {
      auto b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[count].iov_len = b.size();
      ++count;
    }
    return count;
  }

  // Waits up to one slice for `events`; false (with a time-out) once a limit
  // has passed.
  bool wait_for(short events, beast::error_code& ec) {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> limit = deadline_;
    if (auto stop = stop_at_.load(); stop != kNoStop) {
      clock::time_point at{clock::duration(stop)};
      if (!limit || at < *limit) limit = at;
    }
    int timeout = kWaitSliceMs;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - clock::now());
      if (left.count() <= 0) return ec = beast::error::timeout, false;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count() + 1, kWaitSliceMs));
    }
    pollfd p{fd_, events, 0};
    (void)::poll(&p, 1, timeout);
    return true;
  }

  static constexpr std::int64_t kNoStop = std::numeric_limits<std::int64_t>::max();

  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool plain_block_ = false;
  std::atomic<std::int64_t> stop_at_{kNoStop};
};

// One accepted connection, served on a thread of its own with blocking
// reads and writes: requests are read, handled and answered one after
// another (so pipelined requests are answered in order), and a tool call
// that waits for the person holds up only this connection.
class Connection {
 public:
  Connection(int fd, std::shared_ptr<McpState> state, std::shared_ptr<ServerHub> hub)
      : fd_(fd), stream_(fd), state_(std::move(state)), hub_(std::move(hub)) {}
  ~Connection() {
    close();
    hub_->remove(seq);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run() {
    while (serve_one()) {
    }
    close();
  }

  // From any thread: an idle connection is closed at once (shutting the
  // socket down wakes its blocked read), one that is answering is closed
  // after its response; from now on it waits at most kStopGrace for the
  // rest of a body.
  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (fd_ < 0) return;
    if (reading_head_) {
      ::shutdown(fd_, SHUT_RDWR);
    } else {
      stream_.set_stop_deadline(std::chrono::steady_clock::now() + kStopGrace);
    }
  }

  // From the accept loop, for a connection that has not passed the key: it
  // ends at once, whatever it was doing.
  void evict() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  // Whether it passed the key in force; a key since replaced does not count.
  bool key_passed() const {
    std::uint64_t passed = key_generation_.load();
    return passed != 0 && passed == state_->key_generation();
  }
  bool passed_a_replaced_key() const { return state_->key_replaced(key_generation_.load()); }

  std::uint64_t seq = std::numeric_limits<std::uint64_t>::max();  // set by the hub before it runs

 private:
  // Whether the connection takes a further request.
  bool serve_one() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
      reading_head_ = true;
    }
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    // The body's size is judged only after the key test: an oversized body
    // without the key is refused for the key, not for its size.
    parser_->body_limit(boost::none);
    // Before the key test a request head must arrive in time, so that
    // nobody without the key can hold connections open; after it, an
    // assistant may keep its connection idle as long as it likes.
    if (!key_passed()) {
      stream_.set_deadline(std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(g_head_limit_ms.load()));
    }
    beast::error_code ec;
    stream_.allow_plain_block(true);
    http::read_header(stream_, buffer_, *parser_, ec);
    stream_.allow_plain_block(false);
    stream_.set_deadline(std::nullopt);
    {
      std::lock_guard lock(mu_);
      reading_head_ = false;
    }
    if (ec) return false;

    const auto& req = parser_->get();
    RequestHead head;
    head.method = std::string(req.method_string());
    head.target = std::string(req.target());
    head.host = header_value_or_empty(req[http::field::host]);
    head.has_origin = req.find(http::field::origin) != req.end();
    head.authorization = header_value_or_empty(req[http::field::authorization]);
    head.session_id = header_value_or_empty(req["mcp-session-id"]);
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    is_head_ = req.method() == http::verb::head;

    HeadVerdict verdict = check_request_head(*state_, head);
    if (verdict.key_generation != 0) {
      key_generation_ = verdict.key_generation;
    } else {
      // A refusal before the key ends the connection: whoever lacks the key
      // cannot keep a connection by sending refused requests.
      keep_alive_ = false;
    }
    if (verdict.answer) return respond(std::move(*verdict.answer));

    if (auto length = parser_->content_length(); length && *length > kBodyLimit)
      return respond(too_large_response());
    parser_->body_limit(kBodyLimit);  // counts the pieces of a chunked body
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // curl and others wait for this before they send a larger body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(stream_, asio::buffer(kContinue), ec);
      if (ec) return false;
    }
    http::read(stream_, buffer_, *parser_, ec);
    if (ec) return respond(too_large_response());
    std::string body = std::move(parser_->get().body());
    return respond(handle_request_body(
        *state_, body, head.session_id, [this] { return peer_gone(); }, verdict.key_generation));
  }

  // Whether the client has gone away (closed or reset its end) while its
  // request is handled; a client that waits for its answer sends nothing.
  bool peer_gone() {
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  bool respond(McpResponse r) {
    bool again = keep_alive_ && parser_->is_done() && !stopping_now();
    // After a stop the peer gets its grace for taking the answer from now:
    // the handling itself may have outlasted the one given at the stop.
    if (!again && stopping_now())
      stream_.set_stop_deadline(std::chrono::steady_clock::now() + kStopGrace);
    res_ = {};
    res_.version(version_);
    res_.result(static_cast<unsigned>(r.status));
    res_.set("content-type", "application/json");
    if (r.extra_header) res_.set(r.extra_header->first, r.extra_header->second);
    res_.set("content-length", std::to_string(r.body.size()));
    res_.set("date", http_date());
    if (!again) {
      res_.set("connection", "close");
    } else if (version_ == 10) {
      res_.set("connection", "keep-alive");
    }
    if (!is_head_) res_.body() = std::move(r.body);  // HEAD: the length, no bytes
    beast::error_code ec;
    http::write(stream_, res_, ec);
    if (ec) return false;
    if (!parser_->is_done()) {
      linger();
      return false;
    }
    return again && !stopping_now();
  }

  // After an answer to a request whose body was left unread (a refusal, a
  // body over the limit): closing at once while the client still sends would
  // make the system reset the connection, and a reset can throw away the
  // answer before the client reads it. So the sending side is shut, and what
  // still comes in is read and dropped for a short while.
  void linger() {
    ::shutdown(fd_, SHUT_WR);
    stream_.set_deadline(std::chrono::steady_clock::now() + kLingerTime);
    std::size_t drained = 0;
    beast::error_code ec;
    while (drained <= kLingerBytes) {
      drained += stream_.read_some(asio::buffer(discard_), ec);
      if (ec) break;
    }
    stream_.set_deadline(std::nullopt);
  }

  bool stopping_now() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void close() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;  // GUARDED_BY(mu_) for close and shutdown; the thread's own reads need no lock
  SocketStream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 16384> discard_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::shared_ptr<McpState> state_;
  std::shared_ptr<ServerHub> hub_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool is_head_ = false;
  // The generation of the key its last keyed request passed; 0: none yet.
  std::atomic<std::uint64_t> key_generation_{0};
  std::mutex mu_;
  bool reading_head_ = false;  // GUARDED_BY(mu_)
  bool stopping_ = false;      // GUARDED_BY(mu_)
};

ServerHub::Admission ServerHub::admit(const std::shared_ptr<Connection>& c, int cap) {
  std::lock_guard lock(mu_);
  if (stopped_) return {};
  int live = 0;
  for (const auto& [seq, slot] : open_) live += !slot.evicted && !slot.conn.expired();
  Admission admission;
  if (live >= cap) {
    for (auto& [seq, slot] : open_) {
      if (slot.evicted) continue;
      auto old = slot.conn.lock();
      if (!old || old->key_passed()) continue;
      slot.evicted = true;
      admission.evicted = std::move(old);
      break;
    }
    if (!admission.evicted) return {};
  }
  c->seq = next_seq_++;
  open_.emplace(c->seq, Slot{c});
  admission.admitted = true;
  return admission;
}

void ServerHub::stop_all() {
  std::vector<std::shared_ptr<Connection>> alive;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [seq, slot] : open_)
      if (auto c = slot.conn.lock()) alive.push_back(std::move(c));
  }
  // Outside the lock: the last handle may be dropped here, and a dying
  // connection takes the lock to remove itself.
  for (auto& c : alive) c->stop();
}

void ServerHub::stop_replaced_key_connections() {
  std::vector<std::shared_ptr<Connection>> old;
  {
    std::lock_guard lock(mu_);
    for (auto& [seq, slot] : open_)
      if (auto c = slot.conn.lock(); c && c->passed_a_replaced_key()) old.push_back(std::move(c));
  }
  for (auto& c : old) c->stop();
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

class AcceptLoop {
 public:
  AcceptLoop(std::shared_ptr<McpListener> listener, std::shared_ptr<McpState> state)
      : listener_(std::move(listener)), state_(std::move(state)) {}

  void run() {
    accept();
    {
      // However the loop ends: stop() waits for the port to be let go.
      struct CloseOnExit {
        AcceptLoop& loop;
        ~CloseOnExit() { loop.close_listener(); }
      } closer{*this};
      listener_->ioc.run();
    }
    // Let the cancelled accept finish here, while everything it refers to
    // still exists.
    listener_->ioc.restart();
    listener_->ioc.poll();
  }

  // Returns once the listening socket is closed: a start right after it (the
  // connector switched off and on) binds the same port again, where a
  // listener still open would make it fall back to another one.
  void stop() {
    stopped_.store(true);
    hub_->stop_all();
    listener_->ioc.stop();
    closed_.wait();
  }

  void stop_replaced_key_connections() { hub_->stop_replaced_key_connections(); }

 private:
  void accept() {
    listener_->acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (stopped_.load()) return;
      if (ec) {
        if (out_of_descriptors(ec)) {
          // No descriptor to accept with: retrying at once would spin.
          backoff_.expires_after(std::chrono::milliseconds(100));
          backoff_.async_wait([this](beast::error_code) {
            if (!stopped_.load()) accept();
          });
          return;
        }
        return accept();
      }
      beast::error_code ignored;
      int fd = socket.release(ignored);  // the connection owns the descriptor from here on
      if (fd < 0) return accept();
      auto conn = std::make_shared<Connection>(fd, state_, hub_);
      auto admission = hub_->admit(conn, g_max_connections.load());
      // Outside the hub's lock: the last handle on it may be dropped here.
      if (admission.evicted) admission.evicted->evict();
      admission.evicted.reset();
      if (!admission.admitted) {
        conn.reset();  // closes the socket at once
        return accept();
      }
      try {
        util::spawn("mcp-connection", [conn] { conn->run(); });
      } catch (const std::exception&) {
        // No thread to serve it (the system's limit): drop the connection.
        conn.reset();
        backoff_.expires_after(std::chrono::milliseconds(100));
        backoff_.async_wait([this](beast::error_code) {
          if (!stopped_.load()) accept();
        });
        return;
      }
      accept();
    });
  }

  // On the loop's thread, once its io_context has stopped.
  void close_listener() {
    beast::error_code ignored;
    listener_->acceptor.close(ignored);
    closing_.set_value();
  }

  std::shared_ptr<McpListener> listener_;
  std::shared_ptr<McpState> state_;
  std::shared_ptr<ServerHub> hub_ = std::make_shared<ServerHub>();
  asio::steady_timer backoff_{listener_->ioc};
  std::atomic<bool> stopped_{false};
  std::promise<void> closing_;
  std::shared_future<void> closed_ = closing_.get_future().share();
};

class AcceptLoopShutdown : public ShutdownSignal {
 public:
  explicit AcceptLoopShutdown(std::shared_ptr<AcceptLoop> loop) : loop_(std::move(loop)) {}
  ~AcceptLoopShutdown() override { fire(); }
  void fire() override {
    if (loop_) loop_->stop();
    loop_.reset();
  }
  void end_replaced_key_connections() override {
    if (loop_) loop_->stop_replaced_key_connections();
  }

 private:
  std::shared_ptr<AcceptLoop> loop_;
};

Result<void> bind_to(tcp::acceptor& acceptor, std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(at.protocol(), ec);
  // Without it, a restart soon after a connection the server closed (its end
  // waits in TIME_WAIT) could not bind the same port and would move away
  // from the one every assistant was set up with.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return fail(ec.message());
  }
  return ok();
}

}  // namespace

Result<BoundListener> bind_mcp_listener(std::uint16_t preferred) {
  std::shared_ptr<McpListener> listener;
  try {
    // The io_context needs descriptors of its own; without any left, this is
    // where listening fails first.
    listener = std::make_shared<McpListener>();
  } catch (const boost::system::system_error& e) {
    return fail(std::string(texts::kCouldNotListen) + e.code().message());
  } catch (const std::exception& e) {
    return fail(std::string(texts::kCouldNotListen) + e.what());
  }
  if (!bind_to(listener->acceptor, preferred)) {
    auto second = bind_to(listener->acceptor, 0);
    if (!second) return fail(std::string(texts::kCouldNotListen) + second.error());
  }
  beast::error_code ec;
  auto local = listener->acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return BoundListener{std::move(listener), local.port()};
}

Result<std::unique_ptr<ShutdownSignal>> spawn_mcp_accept_loop(std::shared_ptr<McpListener> listener,
                                                              std::shared_ptr<McpState> state) {
  try {
    auto loop = std::make_shared<AcceptLoop>(std::move(listener), std::move(state));
    util::spawn("mcp-accept", [loop] { loop->run(); });
    return std::unique_ptr<ShutdownSignal>(std::make_unique<AcceptLoopShutdown>(loop));
  } catch (const std::exception& e) {
    return fail(std::string(texts::kCouldNotListen) + e.what());
  }
}

void set_head_time_limit_for_testing(std::chrono::milliseconds limit) {
  g_head_limit_ms.store(limit.count());
}

void set_max_connections_for_testing(int limit) { g_max_connections.store(limit); }

}  // namespace tamsolix::mcp
