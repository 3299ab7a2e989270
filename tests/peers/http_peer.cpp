/*
 * Runs a small loopback HTTP server: the acceptor thread gives each connection a worker, which
 * reads one request, logs it, runs the current handler, writes the answer and closes. The handler,
 * log, workers and open sockets share mu_, which is not held while a handler runs or a socket is
 * read or written, so a handler can call hold() or requests(). Socket waits wake every 100 ms to
 * check stopping_. Shutdown has a fixed order: end the acceptor first, as it alone adds workers,
 * then wake and join the workers.
 */
#include "peers/http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tamsolix::peers {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// send() may take only part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a client that has gone into a false result instead of a SIGPIPE that would kill the test
// program.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request; none when the peer closed or sent something unreadable.
std::optional<PeerRequest> read_request(int fd, const std::atomic<bool>& stopping) {
  std::string buf;
  std::size_t header_end = std::string::npos;
  // Appends whatever one recv() yields, which can be part of the headers or headers and body
  // together. False means closed, failed or stopping.
  auto fill = [&]() {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0) return false;
      if (r == 0) continue;
      char tmp[16384];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  PeerRequest req;
  std::string_view head(buf.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, giving "/a". With a single space both searches find the same one, and the request is
  // rejected.
  auto sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    // head ends before the blank line, so the last header has no CR LF of its own and runs to the
    // end of head.
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(lower(std::string(line.substr(0, colon))), std::string(value));
    }
    pos = end + 2;
  }
  std::size_t length = 0;
  if (auto cl = req.header("content-length")) length = std::stoul(*cl);
  std::size_t body_start = header_end + 4;
  // Body bytes that came with the headers are already in buf and count here. With header_end 40
  // and a length of 10, the body starts at 44 and reading goes on until buf holds 54 bytes.
  // Without a Content-Length the body is empty.
  while (buf.size() < body_start + length) {
    if (!fill()) return std::nullopt;
  }
  req.body = buf.substr(body_start, length);
  return req;
}

}  // namespace

std::optional<std::string> PeerRequest::header(std::string_view name) const {
  // Stored names were lowered by read_request, so lowering the wanted name makes the match
  // case-insensitive. The first of repeated headers wins.
  std::string n = lower(std::string(name));
  for (const auto& [k, v] : headers) {
    if (k == n) return v;
  }
  return std::nullopt;
}

// Decodes form style, so '+' becomes a space: "a%2Fb+c" gives "a/b c". A '%' without two hex
// digits after it is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> PeerRequest::query_param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded '&' or '=' stays inside its name or value. In
    // "a=1&b=x%26y", asking for b skips four characters and returns "x&y". A name without '='
    // gives an empty string, not none.
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

PeerResponse PeerResponse::json(int status, std::string body) {
  PeerResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

HttpPeer::HttpPeer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the system picks the port, so it is read back from the socket. This is done before
  // the acceptor starts, and port_ doesn't change afterwards.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpPeer::~HttpPeer() {
  stopping_ = true;
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without mu_; each worker needs that
    // lock to finish, and joining under it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void HttpPeer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<PeerRequest> HttpPeer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

void HttpPeer::clear_requests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Counts requests as they are logged, before their answers are written, and only those since the
// last clear_requests().
bool HttpPeer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return log_.size() >= n; });
}

void HttpPeer::hold(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [&] { return stopping_.load(); });
}

void HttpPeer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    // The socket is listed under the same lock that the worker takes to remove it, so even a very
    // quick worker can't remove it before it is added.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpPeer::serve(int fd) {
  auto req = read_request(fd, stopping_);
  if (req) {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      log_.push_back(*req);
      // A copy lets the handler run without mu_, and lets set_handler() replace it while an older
      // request is still being answered.
      handler = handler_;
    }
    cv_.notify_all();
    PeerResponse res = handler ? handler(*req) : PeerResponse{404, {}, "not found"};
    if (res.delay.count() > 0) hold(res.delay);
    if (!res.drop && !stopping_) {
      std::string out =
          "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
      for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
      out += res.body;
      send_all(fd, out);
    }
  }
  std::lock_guard lock(mu_);
  // The number leaves the list before close(), under one lock. Otherwise the system could reuse it
  // for a new connection, and the destructor or this erase would hit the wrong socket.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tamsolix::peers
