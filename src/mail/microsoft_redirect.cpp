#include "mail/microsoft_redirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mail/texts.h"
#include "net/local_address.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSignInWait = std::chrono::minutes(5);
constexpr milliseconds kRequestLimit = std::chrono::seconds(10);
constexpr std::size_t kMaxRequest = 8192;
// Browsers open a few connections at once; more than this waiting side by
// side is not a browser, and further ones wait in the listen queue.
constexpr std::size_t kMaxConnections = 32;

std::atomic<long long> wait_for_testing_ms{0};
std::atomic<long long> request_for_testing_ms{0};

milliseconds sign_in_wait() {
  auto ms = wait_for_testing_ms.load();
  return ms > 0 ? milliseconds(ms) : kSignInWait;
}
milliseconds request_limit() {
  auto ms = request_for_testing_ms.load();
  return ms > 0 ? milliseconds(ms) : kRequestLimit;
}

std::string system_error(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What one request gets: the page, and for a request for "/" the answer
// that ends the wait.
struct Judgement {
  std::string_view status;
  std::string page_body;
  std::optional<RedirectAnswer> answer;
};

Judgement judge(std::string_view bytes) {
  std::string text = util::to_valid_utf8(bytes);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  auto words = util::split_unicode_space(line);
  std::string target = words.size() >= 2 ? std::string(words[1]) : std::string();

  auto parsed = net::parse_target("http://localhost" + target);
  if (!parsed || parsed->path != "/") return {"404 Not Found", "", std::nullopt};
  RedirectAnswer answer = net::form_decode(parsed->query);
  bool has_code = std::any_of(answer.begin(), answer.end(),
                              [](const auto& pair) { return pair.first == "code"; });
  return {"200 OK", std::string(has_code ? kSignedInPage : kNotSignedInPage), std::move(answer)};
}

void write_all(int fd, std::string_view data) {
  Clock::time_point until = Clock::now() + std::chrono::seconds(2);
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0) continue;
    }
    return;  // failures in writing the page are ignored
  }
}

// Answers, shuts the sending side and closes. What the browser still had in
// flight is read away first: closing over unread bytes resets the connection,
// and a browser may then show an error instead of the page.
void answer_and_close(int fd, const Judgement& j) {
  std::string page = util::format_text(kRedirectPage, {j.page_body});
  std::string response = "HTTP/1.1 " + std::string(j.status) +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  write_all(fd, response);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

struct Connection {
  int fd;
  std::string bytes;
  Clock::time_point until;
};

// A request is complete once its header block ends; only its first line is
// looked at, but answering before the rest has come would reset the
// connection under the browser.
bool request_complete(std::string_view bytes) {
  return bytes.size() >= kMaxRequest || bytes.find("\r\n\r\n") != std::string_view::npos ||
         bytes.find("\n\n") != std::string_view::npos;
}

int poll_timeout(Clock::time_point now, Clock::time_point until) {
  auto ms = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

}  // namespace

namespace {

// A listening socket on the loopback address of `family` at `port` (0: the
// system picks); the errno of the failure otherwise.
Result<int, int> listen_on_loopback(int family, std::uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno);
  Fd owned(fd);
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return fail(errno);
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    addr->sin6_port = htons(port);
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = htons(port);
    len = sizeof *addr;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) return fail(errno);
  if (::listen(fd, 16) != 0) return fail(errno);
  owned.fd = -1;
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// This computer has no IPv6 at all, or none on its loopback.
bool no_ipv6(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL; }

// Tries for a port free on both loopback addresses this many times: the
// IPv6 one may be taken by another program after the system picked it for IPv4.
constexpr int kPortTries = 8;

}  // namespace

Result<RedirectListener, MailError> RedirectListener::open() {
  auto refused = [](int err) {
    return MailError::unreachable(util::format_text(kNoLocalPort, {system_error(err)}));
  };
  int last = EADDRINUSE;
  for (int i = 0; i < kPortTries; ++i) {
    auto v4 = listen_on_loopback(AF_INET, 0);
    if (!v4) return fail(refused(v4.error()));
    Fd owned(*v4);
    std::uint16_t port = bound_port(*v4);
    if (port == 0) return fail(refused(errno));
    auto v6 = listen_on_loopback(AF_INET6, port);
    if (!v6 && no_ipv6(v6.error())) {
      owned.fd = -1;
      return RedirectListener(*v4, -1, port);
    }
    if (v6) {
      owned.fd = -1;
      return RedirectListener(*v4, *v6, port);
    }
    last = v6.error();
    if (last != EADDRINUSE) break;
  }
  return fail(refused(last));
}

RedirectListener::RedirectListener(RedirectListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), fd6_(std::exchange(other.fd6_, -1)), port_(other.port_) {}

RedirectListener& RedirectListener::operator=(RedirectListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    fd6_ = std::exchange(other.fd6_, -1);
    port_ = other.port_;
  }
  return *this;
}

RedirectListener::~RedirectListener() { close(); }

void RedirectListener::close() {
  if (fd_ >= 0) ::close(fd_);
  if (fd6_ >= 0) ::close(fd6_);
  fd_ = -1;
  fd6_ = -1;
}

std::vector<int> RedirectListener::fds() const {
  std::vector<int> out;
  if (fd_ >= 0) out.push_back(fd_);
  if (fd6_ >= 0) out.push_back(fd6_);
  return out;
}

std::string redirect_address(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port);
}

Result<RedirectAnswer, MailError> wait_for_redirect(const RedirectListener& listener,
                                                    Clock::time_point deadline,
                                                    std::stop_token stop) {
  // A stop request wakes the poll at once through this counter.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.fd < 0) return fail(MailError::unreachable(system_error(errno)));
  std::stop_callback on_stop(stop, [fd = wake.fd] {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });

  const std::vector<int> listening_fds = listener.fds();
  std::vector<Connection> open;
  auto close_all = [&open] {
    for (auto& c : open) ::close(c.fd);
    open.clear();
  };

  for (;;) {
    if (stop.stop_requested()) {
      close_all();
      return fail(MailError::other(std::string(kSignInStopped)));
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      close_all();
      return fail(MailError::timed_out(kStepWaitingForMicrosoft));
    }

    // A connection out of time: one that sent nothing is a browser's
    // speculative connection left idle and is closed without an answer (it
    // must not end the sign-in); one that sent part of a request is judged
    // on what came.
    std::optional<RedirectAnswer> found;
    for (auto it = open.begin(); it != open.end();) {
      if (now < it->until) {
        ++it;
        continue;
      }
      if (it->bytes.empty()) {
        ::close(it->fd);
      } else {
        Judgement j = judge(it->bytes);
        answer_and_close(it->fd, j);
        if (j.answer) found = std::move(j.answer);
      }
      it = open.erase(it);
      if (found) break;
    }
    if (found) {
      close_all();
      return std::move(*found);
    }

    std::vector<pollfd> fds;
    fds.push_back({wake.fd, POLLIN, 0});
    bool listening = open.size() < kMaxConnections;
    for (int fd : listening_fds) fds.push_back({fd, static_cast<short>(listening ? POLLIN : 0), 0});
    const std::size_t first_conn = fds.size();
    Clock::time_point next = deadline;
    for (const auto& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.until);
    }
    int ready = ::poll(fds.data(), fds.size(), poll_timeout(now, next));
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close_all();
      return fail(MailError::unreachable(system_error(err)));
    }
    if (ready == 0) continue;

    // Connections first, in the order they came, then new ones.
    for (std::size_t i = first_conn; i < fds.size() && !found; ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = open[i - first_conn];
      char buf[kMaxRequest];
      ssize_t n = ::recv(c.fd, buf, kMaxRequest - c.bytes.size(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      bool ended = n <= 0;
      if (n > 0) c.bytes.append(buf, static_cast<std::size_t>(n));
      if (ended && c.bytes.empty()) {
        // Closed or reset before sending anything: a browser giving up a
        // connection it opened ahead of time. Not a request.
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      if (!ended && !request_complete(c.bytes)) continue;
      Judgement j = judge(c.bytes);
      answer_and_close(c.fd, j);
      c.fd = -1;
      if (j.answer) found = std::move(j.answer);
    }
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    if (found) {
      close_all();
      return std::move(*found);
    }

    for (std::size_t i = 1; i < first_conn; ++i) {
      if (listening && (fds[i].revents & POLLIN)) {
        int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          open.push_back({fd, {}, Clock::now() + request_limit()});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                   errno != ECONNABORTED) {
          int err = errno;
          close_all();
          return fail(MailError::unreachable(system_error(err)));
        }
      } else if (fds[i].revents & (POLLERR | POLLNVAL)) {
        close_all();
        return fail(MailError::unreachable(system_error(EBADF)));
      }
    }
  }
}

Result<RedirectAnswer, MailError> with_sign_in_deadline(const RedirectListener& listener,
                                                        std::stop_token stop) {
  return wait_for_redirect(listener, Clock::now() + sign_in_wait(), stop);
}

std::optional<std::string> query_param(const RedirectAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer)
    if (key == name) return value;
  return std::nullopt;
}

void set_redirect_limits_for_testing(milliseconds wait, milliseconds request) {
  wait_for_testing_ms = wait.count();
  request_for_testing_ms = request.count();
}

}  // namespace tamsolix::mail
