#pragma once

// Another program on this computer trying to take [::1] on a port, as it could
// to catch a browser that tries the IPv6 loopback first for "localhost".

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tamsolix::testing {

class Ipv6Squatter {
 public:
  // Binds and listens on [::1] at `port` (0: any free port).
  explicit Ipv6Squatter(std::uint16_t port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      error_ = errno;
  }
  ~Ipv6Squatter() {
    if (fd_ >= 0) ::close(fd_);
  }
  Ipv6Squatter(const Ipv6Squatter&) = delete;
  Ipv6Squatter& operator=(const Ipv6Squatter&) = delete;

  // 0 when it holds the port, else the errno of the failure.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace tamsolix::testing
