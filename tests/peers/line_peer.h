#pragma once

// A scripted line server on 127.0.0.1 port 0 for what real mail servers cannot
// be made to do: stay silent, answer oddly, stall in the middle of a TLS
// handshake. Each connection runs `script` on a thread of its own; the peer
// stops and joins them when it is destroyed (every wait ends then).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peers/loopback_acceptor.h"

namespace tamsolix::peers {

class LinePeer;

class LineConn {
 public:
  LineConn(int fd, const std::atomic<bool>& stopping, LinePeer& peer)
      : fd_(fd), stopping_(stopping), peer_(peer) {}
  // One line without its CR LF; none when the client closed, the peer stops,
  // or `limit` passes.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Exactly n bytes; none as for read_line.
  std::optional<std::string> read_bytes(std::size_t n,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  void write(std::string_view bytes);
  // Waits without answering until the client closes (true) or the peer stops
  // or `limit` passes (false).
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The lines read so far.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool fill(std::chrono::steady_clock::time_point until);
  int fd_;
  const std::atomic<bool>& stopping_;
  LinePeer& peer_;
  std::string buf_;
  bool closed_ = false;
  std::vector<std::string> lines_;
};

class LinePeer {
 public:
  using Script = std::function<void(LineConn&)>;
  explicit LinePeer(Script script);
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  std::uint16_t port() const { return acceptor_.port(); }
  // Connections accepted so far.
  int accepted() const { return acceptor_.accepted(); }
  // Connections whose client closed its end (seen by wait_closed or a read).
  int closed_by_client() const { return closed_by_client_; }
  // Every line every connection read, in order of arrival (recorded as it is
  // read, before the script answers it).
  std::vector<std::string> lines() const;

 private:
  friend class LineConn;

  Script script_;
  std::atomic<int> closed_by_client_{0};
  mutable std::mutex mu_;
  std::vector<std::string> all_lines_;  // GUARDED_BY(mu_)
  LoopbackAcceptor acceptor_;           // last: stops before the rest goes
};

}  // namespace tamsolix::peers
