#include "mcp/asks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "jobs/local_time.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "util/text.h"

namespace tamsolix::mcp {

namespace {

std::atomic<std::int64_t> g_wait_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kAskWait).count()};

}  // namespace

void set_ask_wait_for_testing(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

std::string local_ask_time(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  // "2025-06-18T09:30:00+02:00": the offset is always its last six characters.
  std::string out = jobs::format_local_timestamp(secs);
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

Result<void> ask_person(McpState& state, const std::string& client, const std::string& tool,
                        std::string summary) {
  std::uint64_t id = state.next_ask_id();
  AskChannel channel = make_ask_channel();
  McpAsk ask{id, client, tool, std::move(summary), local_ask_time(std::chrono::system_clock::now()),
             std::move(channel.sender)};
  {
    std::lock_guard lock(state.asks_mutex());
    if (state.asks().size() >= kMaxWaitingAsks) {
      return fail(util::format_text(texts::kTooManyAsks, {std::to_string(kMaxWaitingAsks)}));
    }
    state.asks().emplace(id, std::move(ask));
  }
  if (auto callback = state.on_ask()) (*callback)();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_wait_ms.load());
  AskWait outcome = channel.receiver.wait_until(deadline);
  {
    // Taken out under the lock, dropped after it: dropping a sender wakes
    // nobody here, but keeps the lock's hold to map work.
    std::optional<McpAsk> left;
    {
      std::lock_guard lock(state.asks_mutex());
      auto it = state.asks().find(id);
      if (it != state.asks().end()) {
        left = std::move(it->second);
        state.asks().erase(it);
      }
    }
  }
  switch (outcome) {
    case AskWait::kAllowed:
      return {};
    case AskWait::kTimedOut:
      return fail(std::string(texts::kNoAnswer));
    case AskWait::kRefused:
    case AskWait::kClosed:
      break;
  }
  return fail(std::string(texts::kNotAllowed));
}

Json mcp_asks_json(McpState& state) {
  std::vector<McpAsk> copies;
  {
    std::lock_guard lock(state.asks_mutex());
    for (const auto& [id, ask] : state.asks())
      copies.push_back(McpAsk{ask.id, ask.client, ask.tool, ask.summary, ask.at, {}});
  }
  std::sort(copies.begin(), copies.end(), [](const McpAsk& a, const McpAsk& b) { return a.id < b.id; });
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
  AskSender reply = std::move(it->second.reply);
  state.asks().erase(it);
  return reply.send(allow);
}

}  // namespace tamsolix::mcp
