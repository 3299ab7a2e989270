#pragma once

// Asks to the person: no change an assistant asks for happens before the
// person presses Allow in the window. ask_person registers one McpAsk, brings
// the window forward through the ask callback and waits for the answer that
// mcp_answer delivers, at most kAskWait.

#include <chrono>
#include <cstdint>
#include <string>

#include "mcp/mcp_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::mcp {

class McpState;

inline constexpr std::size_t kMaxWaitingAsks = 3;
inline constexpr std::chrono::seconds kAskWait{600};

// Success when the person allowed it, the mode still allows changes and the
// key the origin's request passed is not withdrawn; otherwise the sentence
// for the assistant. The ask is withdrawn (as not allowed) when the origin's
// connection goes away before the answer, or when a new key replaces the one
// the origin's request passed; an origin whose key is already replaced (or
// being replaced) is refused "not allowed" without asking.
Result<void> ask_person(McpState& state, const std::string& client, const std::string& tool,
                        std::string summary, const AskOrigin& origin = {});

// Withdraws the ask of the call that `request_id` of `session_id` made (the
// client cancelled it): it leaves the list and its call ends as not allowed.
void withdraw_ask(McpState& state, const std::string& session_id, const Json& request_id);

// After a new key: every waiting ask made by a request that passed a key
// since replaced leaves the list and its call is answered "not allowed". The
// asks of the key in force keep waiting.
void withdraw_replaced_key_asks(McpState& state);

// Answers every waiting ask "not allowed" and empties the list.
void refuse_all_asks(McpState& state);

// The waiting asks, oldest first: [{"id", "client", "tool", "summary", "at"}];
// those of a key being replaced are left out.
Json mcp_asks_json(McpState& state);

// Delivers `allow` to the waiting ask `id`; false when none waits for it, or
// when its key is being replaced (the ask then stays for the outcome).
bool mcp_answer(McpState& state, std::uint64_t id, bool allow);

// `t` in local time, RFC 3339 with a fraction only when it is not zero
// (3, 6 or 9 digits) and the offset always as +hh:mm.
std::string local_ask_time(std::chrono::system_clock::time_point t);

// How often a waiting ask looks whether its request's connection is gone.
inline constexpr std::chrono::milliseconds kPeerCheck{250};

// Tests only: how long an ask waits (kAskWait unless set).
void set_ask_wait_for_testing(std::chrono::milliseconds wait);

}  // namespace tamsolix::mcp
