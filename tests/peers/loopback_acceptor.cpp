/*
 * Listens from the constructor on, then leaves accepting to one thread, which starts a worker per
 * connection and keeps it in a list under mu_. Shutdown depends on its order: raise the flag, join
 * the acceptor, join the workers, close the socket.
 */
#include "peers/loopback_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tamsolix::peers {

LoopbackAcceptor::LoopbackAcceptor(const char* who, OnAccept on_accept)
    : on_accept_(std::move(on_accept)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error(std::string(who) + ": cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  stopping_ = true;
  acceptor_.join();
  // The acceptor has ended, so nobody adds workers now and the swapped list is complete.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
}

void LoopbackAcceptor::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop look at stopping_ again when no client comes; a blocking
    // accept would hold up the destructor's join.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    auto work = on_accept_(fd);
    std::lock_guard lock(mu_);
    workers_.emplace_back([fd, work = std::move(work)] {
      work();
      ::close(fd);
    });
  }
}

}  // namespace tamsolix::peers
