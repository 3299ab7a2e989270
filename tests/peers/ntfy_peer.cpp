/*
 * Takes pushes over HTTP and lets a test script how the server behaves. Each request goes through
 * publish(), which waits while the peer is held, checks method and topic, applies the scripted
 * refusal, and only then records the push and answers. One mutex guards the shared state, and one
 * condition variable serves both the held requests and wait_for_pushes(), which is why it is
 * always notified with notify_all.
 */
#include "peers/ntfy_peer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>

namespace tamsolix::peers {
namespace {

// ntfy's topic rule: 1 to 64 of A-Z, a-z, 0-9, "-" and "_".
bool valid_topic(const std::string& topic) {
  if (topic.empty() || topic.size() > 64) return false;
  for (char c : topic) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The code is the status with "01" after it: 429 * 100 + 1 = 42901. A status without a case of its
// own, such as 503, keeps the internal server error text and has no link.
PeerResponse error_answer(int status) {
  int code = status * 100 + 1;
  std::string error = "internal server error";
  std::string link;
  switch (status) {
    case 400:
      error = "invalid request";
      break;
    case 403:
      error = "forbidden";
      link = "https://ntfy.sh/docs/publish/#authentication";
      break;
    case 404:
      error = "page not found";
      break;
    case 413:
      error = "message too large";
      break;
    case 429:
      error = "limit reached: too many requests";
      link = "https://ntfy.sh/docs/publish/#limitations";
      break;
    default:
      break;
  }
  nlohmann::ordered_json body = {{"code", code}, {"http", status}, {"error", error}};
  if (!link.empty()) body["link"] = link;
  return PeerResponse::json(status, body.dump() + "\n");
}

// Presence decides, not content: an empty `name` header still wins over a filled `alias`.
std::string header_or(const PeerRequest& r, const char* name, const char* alias) {
  if (auto v = r.header(name)) return *v;
  if (auto v = r.header(alias)) return *v;
  return {};
}

}  // namespace

NtfyPeer::NtfyPeer()
    : http_(std::make_unique<HttpPeer>([this](const PeerRequest& r) { return publish(r); })) {}

// A request still held in publish() must be woken before http_ is reset, as the reset waits for
// the handlers.
NtfyPeer::~NtfyPeer() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  http_.reset();
}

PeerResponse NtfyPeer::publish(const PeerRequest& request) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !held_ || ending_; });
  if (request.method != "POST" && request.method != "PUT") return error_answer(404);
  std::string topic = request.path.substr(1);
  if (!valid_topic(topic)) return error_answer(404);
  // Comes after the method and topic checks, so those still answer 404 while a refusal is set. A
  // refused push is not recorded.
  if (refuse_status_ != 0) return error_answer(refuse_status_);

  NtfyPush push{topic, header_or(request, "title", "x-title"), header_or(request, "tags", "x-tags"),
                request.body, request.header("user-agent")};
  // Static, so ids stay unique across all peers in the process.
  static std::atomic<int> next_id{1};
  std::time_t now = std::time(nullptr);
  nlohmann::ordered_json answer = {{"id", "msg" + std::to_string(next_id++)},
                                   {"time", now},
                                   {"expires", now + 43200},
                                   {"event", "message"},
                                   {"topic", topic}};
  if (!push.title.empty()) answer["title"] = push.title;
  answer["message"] = push.message;
  if (!push.tags.empty()) {
    // ntfy takes a comma-separated list.
    nlohmann::json tags = nlohmann::json::array();
    // Cuts off the text before each comma; the remainder is the last tag. "a,b" gives "a" and "b",
    // and spaces are kept.
    std::string rest = push.tags;
    for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
      tags.push_back(rest.substr(0, comma));
    tags.push_back(rest);
    answer["tags"] = tags;
  }
  pushes_.push_back(std::move(push));
  cv_.notify_all();
  return PeerResponse::json(200, answer.dump() + "\n");
}

std::vector<NtfyPush> NtfyPeer::pushes() const {
  std::lock_guard lock(mu_);
  return pushes_;
}

// Counts pushes taken before the call too; false means the limit passed with fewer than n.
bool NtfyPeer::wait_for_pushes(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return pushes_.size() >= n; });
}

void NtfyPeer::refuse_with(int status) {
  std::lock_guard lock(mu_);
  refuse_status_ = status;
}

void NtfyPeer::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void NtfyPeer::release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace tamsolix::peers
