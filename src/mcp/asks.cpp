#include "mcp/asks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "mcp/connector_settings.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "util/local_time.h"
#include "util/text.h"

namespace tamsolix::mcp {

namespace {

std::atomic<std::int64_t> g_wait_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kAskWait).count()};

}  // namespace

void set_ask_wait_for_testing(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

std::string local_ask_time(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  // "2025-06-18T09:30:00+02:00": the offset is always its last six characters.
  std::string out = util::format_local_timestamp(secs);
  if (nanos == 0) return out;
  char buf[16];
  int n;
  if (nanos % 1'000'000 == 0)
    n = std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
  else if (nanos % 1'000 == 0)
    n = std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
  else
    n = std::snprintf(buf, sizeof buf, ".%09lld", nanos);
  out.insert(out.size() - 6, buf, static_cast<std::size_t>(n));
  return out;
}

namespace {

// Takes the ask out of the list; false when it was gone already (answered).
bool take_out(McpState& state, std::uint64_t id) {
  // Taken out under the lock, dropped after it: dropping a sender wakes
  // nobody here, but keeps the lock's hold to map work.
  std::optional<McpAsk> left;
  {
    std::lock_guard lock(state.asks_mutex());
    auto it = state.asks().find(id);
    if (it == state.asks().end()) return false;
    left = std::move(it->second);
    state.asks().erase(it);
  }
  return true;
}

// Waits for the answer until `deadline`; while the origin can go away, it
// looks every kPeerCheck whether it has. A withdrawn ask counts as closed.
AskWait wait_for_answer(McpState& state, std::uint64_t id, AskReceiver& receiver,
                        std::chrono::steady_clock::time_point deadline, const AskOrigin& origin) {
  if (!origin.peer_gone) return receiver.wait_until(deadline);
  for (;;) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + kPeerCheck);
    AskWait outcome = receiver.wait_until(slice);
    if (outcome != AskWait::kTimedOut || slice == deadline) return outcome;
    // An answer that came first still counts: it was sent under the lock
    // that take_out takes, so it is in the channel when take_out finds
    // nothing.
    if (origin.peer_gone() && take_out(state, id)) return AskWait::kClosed;
  }
}

}  // namespace

Result<void> ask_person(McpState& state, const std::string& client, const std::string& tool,
                        std::string summary, const AskOrigin& origin) {
  std::uint64_t id = state.next_ask_id();
  AskChannel channel = make_ask_channel();
  McpAsk ask{id,
             client,
             tool,
             std::move(summary),
             local_ask_time(std::chrono::system_clock::now()),
             std::move(channel.sender),
             origin.session_id,
             origin.request_id,
             origin.key_generation};
  {
    std::lock_guard lock(state.asks_mutex());
    // A key replaced since the request passed it (or being replaced) asks
    // for nothing: tested under the lock that withdraw_replaced_key_asks
    // sweeps under, so an ask is either refused here or found by that sweep.
    if (state.key_withdrawn(origin.key_generation)) return fail(std::string(texts::kNotAllowed));
    if (state.asks().size() >= kMaxWaitingAsks) {
      return fail(util::format_text(texts::kTooManyAsks, {std::to_string(kMaxWaitingAsks)}));
    }
    state.asks().emplace(id, std::move(ask));
  }
  if (auto callback = state.on_ask()) (*callback)();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_wait_ms.load());
  AskWait outcome = wait_for_answer(state, id, channel.receiver, deadline, origin);
  (void)take_out(state, id);
  switch (outcome) {
    case AskWait::kAllowed:
      // An Allow counts only while the change is still wanted: not once the
      // owner switched the connector to read only while the ask was shown,
      // and not once the key of the asking request is being replaced (an
      // Allow taken just before "New key" began). The key is looked at last,
      // after the mode's read may have waited for the database.
      if (mcp_mode(state.data()) != "ask") return fail(std::string(texts::kChangesOff));
      if (state.key_withdrawn(origin.key_generation)) return fail(std::string(texts::kNotAllowed));
      return {};
    case AskWait::kTimedOut:
      return fail(std::string(texts::kNoAnswer));
    case AskWait::kRefused:
    case AskWait::kClosed:
      break;
  }
  return fail(std::string(texts::kNotAllowed));
}

void withdraw_ask(McpState& state, const std::string& session_id, const Json& request_id) {
  if (request_id.is_null()) return;
  std::optional<McpAsk> withdrawn;  // dropped after the lock: closes its channel
  std::lock_guard lock(state.asks_mutex());
  for (auto it = state.asks().begin(); it != state.asks().end(); ++it) {
    if (it->second.session_id == session_id && it->second.request_id == request_id) {
      withdrawn = std::move(it->second);
      state.asks().erase(it);
      return;
    }
  }
}

void withdraw_replaced_key_asks(McpState& state) {
  // Answered outside the lock, as at a stop.
  std::vector<McpAsk> withdrawn;
  {
    std::lock_guard lock(state.asks_mutex());
    for (auto it = state.asks().begin(); it != state.asks().end();) {
      if (state.key_replaced(it->second.key_generation)) {
        withdrawn.push_back(std::move(it->second));
        it = state.asks().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& ask : withdrawn) (void)ask.reply.send(false);
}

void refuse_all_asks(McpState& state) {
  for (auto& [id, ask] : state.take_all_asks()) (void)ask.reply.send(false);
}

Json mcp_asks_json(McpState& state) {
  std::vector<McpAsk> copies;
  {
    std::lock_guard lock(state.asks_mutex());
    for (const auto& [id, ask] : state.asks()) {
      // The asks of a key being replaced are not shown: none can be allowed.
      if (state.key_withdrawn(ask.key_generation)) continue;
      copies.push_back(McpAsk{ask.id, ask.client, ask.tool, ask.summary, ask.at, {}, {}, {}});
    }
  }
  std::sort(copies.begin(), copies.end(),
            [](const McpAsk& a, const McpAsk& b) { return a.id < b.id; });
  Json out = Json::array();
  for (const auto& ask : copies) {
    out.push_back(Json::object({{"id", ask.id},
                                {"client", util::to_valid_utf8(ask.client)},
                                {"tool", ask.tool},
                                {"summary", util::to_valid_utf8(ask.summary)},
                                {"at", ask.at}}));
  }
  return out;
}

bool mcp_answer(McpState& state, std::uint64_t id, bool allow) {
  std::lock_guard lock(state.asks_mutex());
  auto it = state.asks().find(id);
  if (it == state.asks().end()) return false;
  // Its key is being replaced: the ask stays, to be withdrawn with the old
  // key, or shown again should the keychain refuse the new one.
  if (state.key_withdrawn(it->second.key_generation)) return false;
  AskSender reply = std::move(it->second.reply);
  state.asks().erase(it);
  return reply.send(allow);
}

}  // namespace tamsolix::mcp
