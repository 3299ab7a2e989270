/*
 * Gives test scripts timed, buffered reads and plain writes on a connection. Reads take from buf_
 * and call fill() only when it holds too little, so bytes that arrive early wait for the next
 * read, and read_line() and read_bytes() can be mixed. Lines are recorded both per connection and,
 * under the peer's mutex, for the whole peer.
 */
#include "peers/line_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tamsolix::peers {
namespace {
using Clock = std::chrono::steady_clock;
}

bool LineConn::fill(Clock::time_point until) {
  while (!closed_) {
    if (stopping_) return false;
    auto now = Clock::now();
    if (now >= until) return false;
    pollfd p{fd_, POLLIN, 0};
    // Waits at most 100 ms at a time so that stopping_ is noticed. The cast rounds down, so 1 is
    // added: with 0.4 ms left, poll waits 1 ms instead of spinning on 0.
    int ms = static_cast<int>(std::min<long long>(
        100, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    if (::poll(&p, 1, ms) <= 0) continue;
    char tmp[16384];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

std::optional<std::string> LineConn::read_line(std::chrono::milliseconds limit) {
  // The limit covers the whole line, not each fill. On a time-out the partial line stays in buf_
  // for a later call.
  auto until = Clock::now() + limit;
  for (;;) {
    auto lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      {
        std::lock_guard lock(peer_.mu_);
        peer_.all_lines_.push_back(line);
      }
      return line;
    }
    if (!fill(until)) return std::nullopt;
  }
}

std::optional<std::string> LineConn::read_bytes(std::size_t n, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (buf_.size() < n)
    if (!fill(until)) return std::nullopt;
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

void LineConn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool LineConn::wait_closed(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!closed_) {
    buf_.clear();
    // fill() returns false for a close as well as for a time-out or stop; closed_ tells them
    // apart. Input that arrives meanwhile is discarded.
    if (!fill(until) && !closed_) return false;
  }
  return true;
}

LinePeer::LinePeer(Script script)
    : script_(std::move(script)), acceptor_("LinePeer", [this](int fd) {
        return [this, fd] {
          LineConn conn(fd, acceptor_.stopping(), *this);
          script_(conn);
          // The script may end while the client still talks: see whether it closes.
          if (conn.wait_closed(std::chrono::milliseconds(0))) ++closed_by_client_;
        };
      }) {}

std::vector<std::string> LinePeer::lines() const {
  std::lock_guard lock(mu_);
  return all_lines_;
}

}  // namespace tamsolix::peers
