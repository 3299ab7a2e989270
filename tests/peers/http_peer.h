#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the stand-ins of outside services.
// It binds port 0, serves each connection on a thread of its own (one request
// per connection), keeps a log of the requests, and stops and joins when it is
// destroyed. A handler may hold a request for a while, like a long poll or a
// slow server; destruction ends such waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tamsolix::peers {

struct PeerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  // A query parameter, percent-decoded.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct PeerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Held this long before the answer is written.
  std::chrono::milliseconds delay{0};
  // Close the connection without answering.
  bool drop = false;

  static PeerResponse json(int status, std::string body);
};

class HttpPeer {
 public:
  using Handler = std::function<PeerResponse(const PeerRequest&)>;

  explicit HttpPeer(Handler handler = nullptr, std::uint16_t port = 0);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_handler(Handler handler);
  std::vector<PeerRequest> requests() const;
  void clear_requests();
  // Waits until at least `n` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

  // For handlers: sleeps up to `d`, ending early when the peer stops.
  void hold(std::chrono::milliseconds d) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Handler handler_;                   // GUARDED_BY(mu_)
  std::vector<PeerRequest> log_;      // GUARDED_BY(mu_)
  std::vector<std::thread> workers_;  // GUARDED_BY(mu_)
  std::vector<int> open_fds_;         // GUARDED_BY(mu_)
};

std::string percent_decode(std::string_view s);

}  // namespace tamsolix::peers
