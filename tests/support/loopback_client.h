#pragma once

// A plain TCP connection to a port on 127.0.0.1, as a browser opens one: for
// tests of our own loopback listeners.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsolix::testing {

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes);
  // Everything that comes until the server closes; "<still open>" is added
  // when `limit` passes first.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Whether something accepts connections on 127.0.0.1 at `port`.
bool loopback_port_open(std::uint16_t port);

}  // namespace tamsolix::testing
