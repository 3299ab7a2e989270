#pragma once

// Telling the notification channels about items. Each channel is called in
// registration order, one after the other, with no lock held while it works;
// a failing channel only leaves a "warn" log line under its name and never
// stops the next one or fails the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "approvals/approvals_state.h"

namespace tamsolix::approvals {

// Tells every channel the item's new state (sent, skipped, expired, or pending
// again after a failed send). An item that cannot be read is not announced.
void announce_decision(ApprovalsState& approvals, std::int64_t id, std::stop_token stop = {});

// Tells every channel that the text of a pending item was changed in the
// window or by the assistant, on a task of its own: the caller does not wait
// for the channels. An item that cannot be read is not announced.
void announce_change(std::shared_ptr<ApprovalsState> approvals, std::int64_t id);

// What `channel` keeps for item `id` becomes what `change` makes of the item as
// stored and of what the channel kept (null when nothing), in one hold of the
// database lock; `change` must not block. An item that cannot be read keeps
// what it has.
void change_kept_value(store::DataState& data, std::string_view channel, std::int64_t id,
                       const std::function<Json(const ApprovalItem&, const Json&)>& change);

// Tells every channel about a new pending item and keeps what each channel
// answers in the item's notified_json under the channel's name, replacing
// what an earlier announcement kept. A channel's value is stored as soon as
// that channel answers, so that a decision taken while a later channel is
// still working already finds it (the Telegram card to edit), and merged into
// what is stored, so that what a channel wrote meanwhile (a card's marks)
// stays; an item decided, or its text changed, while that channel was still
// working is told to it at once.
void announce_new_approval(ApprovalsState& approvals, std::int64_t id, std::stop_token stop = {});

// Adds `fresh`, a new value of `channel` for item `id` (a card sent again):
// what the channel keeps becomes what `change` makes of what it kept before
// (null when nothing), in one hold of the database lock, the other channels'
// values staying; `change` must not block. As with a new announcement, an
// item decided while `fresh` was on its way is told to the channel at once,
// of `fresh` alone. An item that cannot be read keeps what it has.
void keep_channel_value(ApprovalsState& approvals, Notifier& channel, std::int64_t id,
                        const Json& fresh, const std::function<Json(const Json&)>& change,
                        std::stop_token stop = {});

}  // namespace tamsolix::approvals
