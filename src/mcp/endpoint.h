#pragma once

// The connector's HTTP/1.1 server on Boost.Beast: a listening socket on
// 127.0.0.1, the accept loop (a task), and one task per connection. Beast and
// Asio stay inside endpoint.cpp.

#include <chrono>
#include <cstdint>
#include <memory>

#include "util/result.h"

namespace tamsolix::mcp {

class McpState;
class ShutdownSignal;
class McpListener;

struct BoundListener {
  std::shared_ptr<McpListener> listener;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1 at `preferred`, else at a port the system chooses. The
// failure is "could not listen on this computer: " with the system's text of
// the second bind, or the system's text alone when the bound port cannot be
// read.
Result<BoundListener> bind_mcp_listener(std::uint16_t preferred);

// Spawns the accept loop on the listener; the returned signal stops it.
std::unique_ptr<ShutdownSignal> spawn_mcp_accept_loop(std::shared_ptr<McpListener> listener,
                                                      std::shared_ptr<McpState> state);

// At most this many connections are served at once; more are closed at once.
inline constexpr int kMaxConnections = 64;
// A connection that has not yet passed the key test must deliver each request
// head within this time, or it is closed.
inline constexpr std::chrono::seconds kHeadTimeLimit{10};
void set_head_time_limit_for_testing(std::chrono::milliseconds limit);
void set_max_connections_for_testing(int limit);

}  // namespace tamsolix::mcp
