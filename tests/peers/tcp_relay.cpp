#include "peers/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <stdexcept>

namespace tamsolix::peers {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port)
    : target_port_(target_port), acceptor_("TcpRelay", [this](int fd) {
        std::lock_guard lock(mu_);
        return [this, fd, plan = plan_] { relay(fd, plan); };
      }) {}

void TcpRelay::set(Mode mode, std::string marker, std::size_t extra, int nth) {
  std::lock_guard lock(mu_);
  plan_ = {mode, std::move(marker), extra, nth, plan_.rate};
}

void TcpRelay::set_rate(std::size_t bytes_per_second) {
  std::lock_guard lock(mu_);
  plan_.rate = bytes_per_second;
}

bool TcpRelay::send_paced(int fd, const char* data, std::size_t size, std::size_t rate,
                          std::chrono::steady_clock::time_point start, std::size_t& sent) {
  if (rate == 0) return send_all(fd, data, size);
  // Small slices, each sent once the link's rate allows it since the start.
  const std::size_t slice = std::max<std::size_t>(1, rate / 50);
  while (size > 0) {
    std::size_t n = std::min(size, slice);
    auto due = start + std::chrono::microseconds((sent + n) * 1000000 / rate);
    while (std::chrono::steady_clock::now() < due) {
      if (acceptor_.stopping()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    if (!send_all(fd, data, n)) return false;
    data += n;
    size -= n;
    sent += n;
  }
  return true;
}

void TcpRelay::relay(int client, Plan plan) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(target_port_);
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(server);
    return;
  }
  std::string seen;     // what the server sent, while the marker is awaited
  int found = 0;        // times the marker was seen
  bool marked = false;  // the marker was seen its nth time: cut or hold now
  bool holding = false;
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;  // bytes passed to the client, for the rate
  char buf[16384];
  while (!acceptor_.stopping()) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, holding ? short(0) : short(POLLIN), 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    if (p[0].revents) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!holding && !send_all(server, buf, static_cast<std::size_t>(n))) break;
    }
    if (holding || !p[1].revents) continue;
    ssize_t n = ::recv(server, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::size_t pass = static_cast<std::size_t>(n);
    if (plan.mode != Mode::kPass) {
      std::size_t before = seen.size();
      seen.append(buf, pass);
      for (std::size_t at = seen.find(plan.marker, before >= plan.marker.size()
                                                       ? before - plan.marker.size() + 1
                                                       : 0);
           at != std::string::npos && !marked; at = seen.find(plan.marker, at + 1)) {
        if (++found < plan.nth) continue;
        std::size_t marker_end = at + plan.marker.size();
        marked = true;
        // Pass what came before the marker's end in this read, plus `extra`.
        std::size_t upto = marker_end > before ? marker_end - before : 0;
        pass = std::min(pass, upto + plan.extra);
      }
    }
    if (!send_paced(client, buf, pass, plan.rate, start, sent)) break;
    if (marked) {
      if (plan.mode == Mode::kCut) break;
      holding = true;
    }
  }
  ::close(server);
}

}  // namespace tamsolix::peers
