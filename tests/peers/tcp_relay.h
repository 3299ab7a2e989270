#pragma once

// A relay on 127.0.0.1 in front of a real server, for what a bad network does
// to a conversation that the server itself never does: it passes the bytes
// both ways, or, once the server's side shows a marker, cuts the connection
// there or holds it (passes nothing more from the server, keeps it open).
// The mode applies to connections accepted after it is set.

#include <atomic>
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
  // kCut and kHold act `extra` bytes after the end of `marker` in what the
  // server sends.
  void set(Mode mode, std::string marker = "", std::size_t extra = 0);
  int accepted() const { return acceptor_.accepted(); }

 private:
  struct Plan {
    Mode mode = Mode::kPass;
    std::string marker;
    std::size_t extra = 0;
  };
  void relay(int client, Plan plan);

  std::uint16_t target_port_;
  std::mutex mu_;
  Plan plan_;                  // GUARDED_BY(mu_)
  LoopbackAcceptor acceptor_;  // last: stops before the rest goes
};

}  // namespace tamsolix::peers
