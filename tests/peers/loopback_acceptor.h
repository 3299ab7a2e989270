#pragma once

// The accepting half of a test peer: a listening socket on 127.0.0.1 at a
// port the kernel picks, and a thread that accepts on it. For each accepted
// connection `on_accept(fd)` runs on the accepting thread (so it sees the
// peer's settings as they are at that moment) and returns the work for that
// connection, which runs on a thread of its own; the fd is closed after it.
// The destructor stops accepting, then joins every connection's thread: the
// work must end soon once stopping() is true. Declare the acceptor as its
// owner's last member, so that it stops before anything the work uses goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsolix::peers {

class LoopbackAcceptor {
 public:
  using OnAccept = std::function<std::function<void()>(int fd)>;

  // Throws std::runtime_error naming `who` when it cannot listen.
  LoopbackAcceptor(const char* who, OnAccept on_accept);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  void accept_loop();

  OnAccept on_accept_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> workers_;  // GUARDED_BY(mu_)
  std::thread acceptor_;
};

}  // namespace tamsolix::peers
