#pragma once

// The eight tools behind "tools/call". Read tools answer from the store at
// once; change tools act only while the mode is "ask" and each change first
// waits for the person's Allow (ask_person). Every failure after the name
// check is a tool result with isError, never a JSON-RPC error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_item.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::store {
class DataState;
}

namespace tamsolix::mcp {

class McpState;
struct AskOrigin;

struct ToolOutcome {
  std::string text;
  bool is_error = false;
};

// A listed tool `name` with its arguments object, in the name of `client`;
// a change asks the person on behalf of `origin`.
ToolOutcome run_tool(McpState& state, std::string_view name, const Json& arguments,
                     const std::string& client, const AskOrigin& origin);

// The member as a string trimmed of Unicode white space; none when missing,
// not a string, or empty once trimmed.
std::optional<std::string> text_argument(const Json& arguments, std::string_view key);
// The member as a whole JSON number in the signed 64-bit range; none for a
// text, a boolean, a fraction, an exponent form or a number out of range.
std::optional<std::int64_t> integer_argument(const Json& arguments, std::string_view key);

// The item when it is pending and not from a dry run, else why not.
Result<approvals::ApprovalItem> load_waiting_item(store::DataState& data, std::int64_t id);

// `: "subject"` with the subject cut to 80 characters; none without a subject.
std::optional<std::string> subject_clause(const std::optional<std::string>& subject);

}  // namespace tamsolix::mcp
