#include "mcp/endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/error.hpp>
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

// The "date" header, formatted once per second per thread.
// How long, and how much, an unread body is read and dropped before closing.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

const std::string& http_date() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buf);
    cached_at = now;
  }
  return cached;
}

class Connection;

// What the accept loop and its connections share: whether the server was
// stopped, the connections now open (to end them at a stop) and their count.
class ServerHub {
 public:
  // False when the server was stopped already; the connection must end.
  bool add(Connection* c, std::weak_ptr<Connection> weak) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    open_.emplace(c, std::move(weak));
    return true;
  }
  void remove(Connection* c) {
    std::lock_guard lock(mu_);
    open_.erase(c);
  }
  void stop_all();
  std::atomic<int> count{0};

 private:
  std::mutex mu_;
  bool stopped_ = false;                                           // GUARDED_BY(mu_)
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;  // GUARDED_BY(mu_)
};

// A connected socket as a Beast stream: blocking reads and writes, as plain
// as the system call. A read may carry a deadline: then it waits in poll()
// slices and fails with a time-out when the deadline passes.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    iovec iov[kMaxIov];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = fill(iov, buffers);
    for (;;) {
      ssize_t n = ::recvmsg(fd_, &msg, deadline_ ? MSG_DONTWAIT : 0);
      if (n > 0) return ec = {}, static_cast<std::size_t>(n);
      if (n == 0) return ec = http::error::end_of_stream, 0;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ec = beast::error::timeout, 0;
        pollfd p{fd_, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)) + 1);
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
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return ec = {}, static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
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

  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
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
    hub_->remove(this);
    hub_->count.fetch_sub(1);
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
  // after its response.
  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (reading_head_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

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
    if (!key_passed_) {
      stream_.set_deadline(std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(g_head_limit_ms.load()));
    }
    beast::error_code ec;
    http::read_header(stream_, buffer_, *parser_, ec);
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
    if (verdict.key_ok) key_passed_ = true;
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
    return respond(handle_request_body(*state_, body, head.session_id));
  }

  bool respond(McpResponse r) {
    bool again = keep_alive_ && parser_->is_done() && !stopping_now();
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
  bool key_passed_ = false;
  std::mutex mu_;
  bool reading_head_ = false;  // GUARDED_BY(mu_)
  bool stopping_ = false;      // GUARDED_BY(mu_)
};

void ServerHub::stop_all() {
  std::vector<std::shared_ptr<Connection>> alive;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [ptr, weak] : open_)
      if (auto c = weak.lock()) alive.push_back(std::move(c));
  }
  // Outside the lock: the last handle may be dropped here, and a dying
  // connection takes the lock to remove itself.
  for (auto& c : alive) c->stop();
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
    listener_->ioc.run();
    beast::error_code ignored;
    listener_->acceptor.close(ignored);
    // Let the cancelled accept finish here, while everything it refers to
    // still exists.
    listener_->ioc.restart();
    listener_->ioc.poll();
  }

  void stop() {
    stopped_.store(true);
    hub_->stop_all();
    listener_->ioc.stop();
  }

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
      hub_->count.fetch_add(1);
      auto conn = std::make_shared<Connection>(fd, state_, hub_);
      if (hub_->count.load() > g_max_connections.load() || !hub_->add(conn.get(), conn)) {
        conn.reset();  // closes the socket at once
        return accept();
      }
      util::spawn("mcp-connection", [conn = std::move(conn)] { conn->run(); });
      accept();
    });
  }

  std::shared_ptr<McpListener> listener_;
  std::shared_ptr<McpState> state_;
  std::shared_ptr<ServerHub> hub_ = std::make_shared<ServerHub>();
  asio::steady_timer backoff_{listener_->ioc};
  std::atomic<bool> stopped_{false};
};

class AcceptLoopShutdown : public ShutdownSignal {
 public:
  explicit AcceptLoopShutdown(std::shared_ptr<AcceptLoop> loop) : loop_(std::move(loop)) {}
  ~AcceptLoopShutdown() override { fire(); }
  void fire() override {
    if (loop_) loop_->stop();
    loop_.reset();
  }

 private:
  std::shared_ptr<AcceptLoop> loop_;
};

Result<void> bind_to(tcp::acceptor& acceptor, std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(at.protocol(), ec);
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
  auto listener = std::make_shared<McpListener>();
  if (!bind_to(listener->acceptor, preferred)) {
    auto second = bind_to(listener->acceptor, 0);
    if (!second) return fail(std::string(texts::kCouldNotListen) + second.error());
  }
  beast::error_code ec;
  auto local = listener->acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return BoundListener{std::move(listener), local.port()};
}

std::unique_ptr<ShutdownSignal> spawn_mcp_accept_loop(std::shared_ptr<McpListener> listener,
                                                      std::shared_ptr<McpState> state) {
  auto loop = std::make_shared<AcceptLoop>(std::move(listener), std::move(state));
  util::spawn("mcp-accept", [loop] { loop->run(); });
  return std::make_unique<AcceptLoopShutdown>(loop);
}

void set_head_time_limit_for_testing(std::chrono::milliseconds limit) {
  g_head_limit_ms.store(limit.count());
}

void set_max_connections_for_testing(int limit) { g_max_connections.store(limit); }

}  // namespace tamsolix::mcp
