#pragma once

// The one decision path. Whoever decides an item (the window "app", a
// Telegram button "phone", the assistant "mcp", a trust rule "trust-rule", a
// job withdrawing its own item "tamsolix") calls decide_approval.
//
// Approving claims the item with one guarded UPDATE (pending, not a dry run,
// its stage key not taken by another sending or sent item of the job): that
// statement is the only way into "sending", so of two deciders racing for one
// item exactly one sends. The claimed item is then checked against `sent`,
// handed to the Sender of its kind, and recorded as sent; any failure before
// or during the send puts it back to "pending" with the reason in its error.
// Every decision is announced on every channel before the answer comes back.
//
// Runs on the calling (task) thread and blocks while the item is sent and the
// channels are told. The database lock is taken per group of statements and
// never held while the sender or a channel works.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "approvals/approval_item.h"
#include "approvals/approvals_state.h"

namespace tamsolix::approvals {

// The decided-via word of the window: the only decider that approves again an
// item whose mail may already have reached the recipient (its hand-over was
// marked and never cleared), since only the window shows that warning. Any
// other decider gets texts::kCheckInTheWindow.
inline constexpr std::string_view kViaWindow = "app";

// What the decider saw of the item, for a decision that counts only while the
// item is still so (a press on a phone card): asked about the item as stored,
// in the same hold of the database lock as the update that decides it. Its
// answer when the item is no longer as seen, none when it is. Must not block.
using SeenCheck = std::function<std::optional<std::string>(const ApprovalItem&)>;

// The item as stored after the decision, or why nothing was decided (a refusal
// sentence, `seen`'s answer, a send failure, a database error's text).
Result<ApprovalItem> decide_approval(ApprovalsState& approvals, std::int64_t id,
                                     DecideAction action, std::string_view via,
                                     std::stop_token stop = {}, const SeenCheck& seen = {});

// REQUIRES: the caller holds the database lock. Whether the job sent that key.
Result<bool> stage_already_sent(store::Database& db, std::string_view job_id,
                                std::string_view stage_key);

// REQUIRES: the caller holds the database lock. Puts an item in "sending"
// back to "pending" with `error`, its decision fields cleared; the count of
// changed rows.
Result<int> revert_to_pending(store::Database& db, std::int64_t id, std::string_view error);

// Called by a sender, on the thread of its send, the moment the item's message
// is about to go out (its first byte): from then on the server may have it.
// Takes the database lock. A sender that cannot note it must not send, since
// an ended process would then tell the owner that nothing was sent.
Result<void> mark_handover(store::DataState& data, std::int64_t id);

// Called by a sender whose send failed in a way that sent nothing, after it
// marked the hand-over: the item's mail cannot have arrived. Takes the
// database lock.
Result<void> clear_handover(store::DataState& data, std::int64_t id);

// REQUIRES: the caller holds the database lock. Records the item "sent" with a
// row in `sent` (message id or NULL), in one transaction; when that cannot be
// written the item still ends "sent", with the "could not record it" note as
// its error, which is given back so that the caller can log it.
std::optional<std::string> record_sent_locked(store::Database& db, std::int64_t id,
                                              const std::optional<std::string>& message_id);

}  // namespace tamsolix::approvals
