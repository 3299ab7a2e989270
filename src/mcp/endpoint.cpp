#include "mcp/endpoint.h"

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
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

// One accepted connection, served on its own thread with an io_context of
// its own: requests are read, handled and answered one after another (so
// pipelined requests are answered in order), and a tool call that waits for
// the person holds up only this connection.
class Connection {
 public:
  Connection(std::shared_ptr<McpState> state, std::shared_ptr<ServerHub> hub)
      : state_(std::move(state)), hub_(std::move(hub)) {}
  ~Connection() {
    hub_->remove(this);
    hub_->count.fetch_sub(1);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  tcp::socket& socket() { return stream_.socket(); }

  void run() {
    read_head();
    ioc_.run();
  }

  // From any thread: an idle connection is closed at once, one that is
  // answering is closed after its response.
  void stop() {
    stopping_.store(true);
    asio::post(ioc_, [this] {
      if (reading_head_) close();
    });
  }

 private:
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  void read_head() {
    if (stopping_.load()) return close();
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    // The body's size is judged only after the key test: an oversized body
    // without the key is refused for the key, not for its size.
    parser_->body_limit(boost::none);
    reading_head_ = true;
    // Before the key test a request head must arrive in time, so that
    // nobody without the key can hold connections open; after it, an
    // assistant may keep its connection idle as long as it likes.
    if (!key_passed_) {
      stream_.expires_after(std::chrono::milliseconds(g_head_limit_ms.load()));
    } else {
      stream_.expires_never();
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [this](beast::error_code ec, std::size_t) { on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    reading_head_ = false;
    stream_.expires_never();
    if (ec) return close();
    const auto& req = parser_->get();
    RequestHead head;
    head.method = std::string(req.method_string());
    head.target = std::string(req.target());
    head.host = header_value_or_empty(req[http::field::host]);
    head.has_origin = req.find(http::field::origin) != req.end();
    head.authorization = header_value_or_empty(req[http::field::authorization]);
    head.session_id = header_value_or_empty(req["mcp-session-id"]);
    session_id_ = head.session_id;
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
      asio::async_write(stream_, asio::buffer(kContinue),
                        [this](beast::error_code ec, std::size_t) {
                          if (ec) return close();
                          read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [this](beast::error_code ec, std::size_t) { on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec) return respond(too_large_response());
    std::string body = std::move(parser_->get().body());
    respond(handle_request_body(*state_, body, session_id_));
  }

  void respond(McpResponse r) {
    // A body left unread after an early answer would be read as the next
    // request: such a connection is closed after the answer.
    bool again = keep_alive_ && parser_->is_done() && !stopping_.load();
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
    http::async_write(stream_, res_, [this, again](beast::error_code ec, std::size_t) {
      if (ec) return close();
      if (!parser_->is_done()) return linger();
      if (!again || stopping_.load()) return close();
      read_head();
    });
  }

  // After an answer to a request whose body was left unread (a refusal, a
  // body over the limit): closing at once while the client still sends would
  // make the system reset the connection, and a reset can throw away the
  // answer before the client reads it. So the sending side is shut, and what
  // still comes in is read and dropped for a short while.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(discard_), [this](beast::error_code ec, std::size_t n) {
      drained_ += n;
      if (ec || drained_ > kLingerBytes) return close();
      drain();
    });
  }

  asio::io_context ioc_{1};
  beast::tcp_stream stream_{ioc_};
  beast::flat_buffer buffer_;
  std::array<char, 16384> discard_;
  std::size_t drained_ = 0;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::shared_ptr<McpState> state_;
  std::shared_ptr<ServerHub> hub_;
  std::string session_id_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool is_head_ = false;
  bool key_passed_ = false;
  bool reading_head_ = false;  // only touched on the connection's thread
  std::atomic<bool> stopping_{false};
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
    next_ = std::make_shared<Connection>(state_, hub_);
    hub_->count.fetch_add(1);
    listener_->acceptor.async_accept(next_->socket(), [this](beast::error_code ec) {
      if (stopped_.load()) return;
      std::shared_ptr<Connection> conn = std::move(next_);
      if (ec) {
        conn.reset();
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
  std::shared_ptr<Connection> next_;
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
