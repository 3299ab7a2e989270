#pragma once

// Asks to the person: no change an assistant asks for happens before the
// person presses Allow in the window. ask_person registers one McpAsk, brings
// the window forward through the ask callback and waits for the answer that
// mcp_answer delivers, at most kAskWait.

#include <chrono>
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::mcp {

class McpState;

inline constexpr std::size_t kMaxWaitingAsks = 3;
inline constexpr std::chrono::seconds kAskWait{600};

// Success when the person allowed it; otherwise the sentence for the assistant.
Result<void> ask_person(McpState& state, const std::string& client, const std::string& tool,
                        std::string summary);

// The waiting asks, oldest first: [{"id", "client", "tool", "summary", "at"}].
Json mcp_asks_json(McpState& state);

// Delivers `allow` to the waiting ask `id`; false when none waits for it.
bool mcp_answer(McpState& state, std::uint64_t id, bool allow);

// `t` in local time, RFC 3339 with a fraction only when it is not zero
// (3, 6 or 9 digits) and the offset always as +hh:mm.
std::string local_ask_time(std::chrono::system_clock::time_point t);

// Tests only: how long an ask waits (kAskWait unless set).
void set_ask_wait_for_testing(std::chrono::milliseconds wait);

}  // namespace tamsolix::mcp
