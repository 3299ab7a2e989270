#pragma once

// The owner-facing texts of the approvals area, in one place. A "{}" marks
// where a value goes; fill it with util::format_text.

#include <string_view>

namespace tamsolix::approvals::texts {

inline constexpr std::string_view kNoSuchItem = "item #{} does not exist";
inline constexpr std::string_view kEmptyText = "The text cannot be empty.";

// Why an item can no longer be edited, approved or skipped.
inline constexpr std::string_view kDryRun = "This came from a dry run, so it cannot be sent.";
inline constexpr std::string_view kAlreadySent = "This was already sent.";
inline constexpr std::string_view kBeingSent = "This is being sent right now.";
inline constexpr std::string_view kStepTaken =
    "Another item for the same step was already sent or is being sent.";
inline constexpr std::string_view kExpired = "This expired after 7 days without an answer.";
inline constexpr std::string_view kAlreadySkipped = "This was already skipped.";
inline constexpr std::string_view kOtherStatus = "This item is {}.";
// Approving again an item whose mail may already have reached the recipient,
// from anywhere but the window, where the warning shows.
inline constexpr std::string_view kCheckInTheWindow =
    "Check this one in Tamsolix: the mail may already have reached them.";

// Why an approved item went back to pending.
inline constexpr std::string_view kStageAlreadySent =
    "Not sent: '{}' was already sent by this job.";
inline constexpr std::string_view kNoSender =
    "Tamsolix cannot send '{}' items yet: the connector for them is not set up.";
inline constexpr std::string_view kSentNotRecorded = "Sent, but Tamsolix could not record it ({}).";
// An item left "sending" by a process that ended after its message began to
// go out: its mail may have gone out, and no copy of it is in Sent (that is
// filed only once the server took it), so the owner is sent to the recipient,
// not to the Sent folder.
inline constexpr std::string_view kStoppedWhileSending =
    "Tamsolix stopped while sending this mail to {}; it may already have reached them. Check "
    "with them before approving it again.";
inline constexpr std::string_view kStoppedWhileSendingNoRecipient =
    "Tamsolix stopped while sending this; it may already have reached the recipient. Check with "
    "them before approving it again.";

// An item left "sending" by a process that ended before its message began to go out.
inline constexpr std::string_view kStoppedBeforeHandover =
    "Tamsolix stopped before this mail was handed to the mail server; nothing was sent.";

// Log lines (level "warn", the channel's name as source; "error" from "approvals").
inline constexpr std::string_view kLogNotifyFailed = "could not notify about #{}: {}";
inline constexpr std::string_view kLogCardFailed = "could not update the card for #{}: {}";
inline constexpr std::string_view kLogItemNote = "#{}: {}";

}  // namespace tamsolix::approvals::texts
