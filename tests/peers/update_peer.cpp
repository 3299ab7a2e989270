#include "peers/update_peer.h"

#include <nlohmann/json.hpp>

namespace tamsolix::peers {

UpdatePeer::UpdatePeer()
    : next_(PeerResponse::json(404, R"({"error":"nothing published"})")),
      http_([this](const PeerRequest& r) { return respond(r); }) {}

void UpdatePeer::publish(const std::string& version) {
  nlohmann::json doc{{"version", version}, {"notes", "Fixes and improvements."}};
  answer(PeerResponse::json(200, doc.dump()));
}

void UpdatePeer::answer(PeerResponse response) {
  std::lock_guard lock(mu_);
  next_ = std::move(response);
}

PeerResponse UpdatePeer::respond(const PeerRequest& request) {
  if (request.method != "GET" || request.path != "/download/latest.json") {
    return PeerResponse::json(404, R"({"error":"not found"})");
  }
  std::lock_guard lock(mu_);
  return next_;  // a delay in it is held by the server
}

}  // namespace tamsolix::peers
