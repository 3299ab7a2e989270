#pragma once

// A stand-in for the maker's update notice: GET /download/latest.json answers
// a JSON document {"version": "...", ...}; every other path is 404. The answer
// is scripted: a version, any response (a status, junk), or a stall.

#include <chrono>
#include <mutex>
#include <string>

#include "peers/http_peer.h"

namespace tamsolix::peers {

class UpdatePeer {
 public:
  UpdatePeer();

  // The notice's address, for TAMSOLIX_LATEST_URL or a direct call.
  std::string notice_url() const { return http_.base_url() + "/download/latest.json"; }

  // Answers 200 with {"version": version, "notes": "…"}.
  void publish(const std::string& version);
  // Answers exactly this.
  void answer(PeerResponse response);

  HttpPeer& http() { return http_; }

 private:
  PeerResponse respond(const PeerRequest& request);

  std::mutex mu_;
  PeerResponse next_;  // GUARDED_BY(mu_)
  HttpPeer http_;
};

}  // namespace tamsolix::peers
