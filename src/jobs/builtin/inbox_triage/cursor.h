#pragma once

// Where the last good run stopped in the INBOX of one mailbox, kept in the
// job's state under "mailbox" (the connection id) and "cursor"
// ({"uidValidity", "lastUid"}). Every other key of the state stays as it is.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace tamsolix::jobs::triage {

struct Cursor {
  std::uint32_t uid_validity = 0;  // 0 when the server reported none
  std::uint32_t last_uid = 0;      // the highest UID already handled
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The stored cursor when it belongs to this mailbox and reads as two unsigned
// 32-bit numbers; anything else is no cursor, never a failure.
std::optional<Cursor> read_cursor(const Json& state, std::int64_t connection_id);

// Writes both keys; a state that is not an object becomes one.
void write_cursor(Json& state, std::int64_t connection_id, const Cursor& cursor);

inline constexpr std::chrono::seconds kLookBack{172800};

// The UID SEARCH criterion of a run: "UID {lastUid + 1}:*" with a usable
// cursor, else "SINCE {date}" with the UTC day two days before `now`
// ("14-Dec-2026").
std::string search_criterion(const std::optional<Cursor>& usable,
                             std::chrono::system_clock::time_point now);

}  // namespace tamsolix::jobs::triage
