#pragma once

// A relay on 127.0.0.1 in front of a real server, for what a bad network does
// to a conversation that the server itself never does: it passes the bytes
// both ways, or, once the server's side shows a marker (its nth time on a
// connection), cuts the connection there or holds it (passes nothing more
// from the server, keeps it open). It can also pass the server's bytes at a
// fixed rate, as a slow link does. The plan applies to connections accepted
// after it is set.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/loopback_acceptor.h"

namespace tamsolix::peers {

class TcpRelay {
 public:
  enum class Mode { kPass, kCut, kHold };

  explicit TcpRelay(std::uint16_t target_port);
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return acceptor_.port(); }
  // kCut and kHold act `extra` bytes after the end of the `nth` `marker` in
  // what the server sends on one connection (counted from 1).
  void set(Mode mode, std::string marker = "", std::size_t extra = 0, int nth = 1);
  // At most this many bytes a second from the server to the client; 0 for
  // no limit.
  void set_rate(std::size_t bytes_per_second);
  int accepted() const { return acceptor_.accepted(); }

 private:
  struct Plan {
    Mode mode = Mode::kPass;
    std::string marker;
    std::size_t extra = 0;
    int nth = 1;
    std::size_t rate = 0;
  };
  bool send_paced(int fd, const char* data, std::size_t size, std::size_t rate,
                  std::chrono::steady_clock::time_point start, std::size_t& sent);
  void relay(int client, Plan plan);

  std::uint16_t target_port_;
  std::mutex mu_;
  Plan plan_;                  // GUARDED_BY(mu_)
  LoopbackAcceptor acceptor_;  // last: stops before the rest goes
};

}  // namespace tamsolix::peers
