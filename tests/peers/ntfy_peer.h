#pragma once

// A stand-in for an ntfy server on 127.0.0.1, speaking ntfy's publish API as
// documented: POST or PUT /<topic> with the message as the body and the
// options as headers (Title or X-Title, Tags or X-Tags); a published message
// answers 200 with its JSON ({"id", "time", "expires", "event": "message",
// "topic", "title", "message", "tags"}); failures answer ntfy's error JSON
// {"code", "http", "error", "link"}. It records every push it took.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.h"

namespace tamsolix::peers {

struct NtfyPush {
  std::string topic;
  std::string title;
  std::string tags;
  std::string message;
  std::optional<std::string> user_agent;
};

class NtfyPeer {
 public:
  NtfyPeer();
  ~NtfyPeer();

  std::string base_url() const { return http_->base_url(); }
  const HttpPeer& http() const { return *http_; }

  // The pushes the server took, in order.
  std::vector<NtfyPush> pushes() const;
  bool wait_for_pushes(std::size_t n,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // From now on, refuse publishing with this status and ntfy's error body
  // (403 forbidden, 429 too many requests, 500 ...); 0 accepts again.
  void refuse_with(int status);
  // While held, every answer waits (a slow server) until release() or the end.
  void hold();
  void release();

 private:
  PeerResponse publish(const PeerRequest& request);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<NtfyPush> pushes_;  // GUARDED_BY(mu_)
  int refuse_status_ = 0;         // GUARDED_BY(mu_)
  bool held_ = false;             // GUARDED_BY(mu_)
  bool ending_ = false;           // GUARDED_BY(mu_)
  // Last, so that it stops (and joins its handlers) before the rest goes.
  std::unique_ptr<HttpPeer> http_;
};

}  // namespace tamsolix::peers
