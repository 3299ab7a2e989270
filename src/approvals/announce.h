#pragma once

// Telling the notification channels about items. Each channel is called in
// registration order, one after the other, with no lock held while it works;
// a failing channel only leaves a "warn" log line under its name and never
// stops the next one or fails the caller.

#include <cstdint>
#include <stop_token>

#include "approvals/approvals_state.h"

namespace tamsolix::approvals {

// Tells every channel the item's new state (sent, skipped, expired, or pending
// again after a failed send). An item that cannot be read is not announced.
void announce_decision(ApprovalsState& approvals, std::int64_t id, std::stop_token stop = {});

// Tells every channel about a new pending item and keeps what each channel
// answers in the item's notified_json under the channel's name, replacing
// what an earlier announcement kept. A channel's value is stored as soon as
// that channel answers, so that a decision taken while a later channel is
// still working already finds it (the Telegram card to edit).
void announce_new_approval(ApprovalsState& approvals, std::int64_t id, std::stop_token stop = {});

}  // namespace tamsolix::approvals
