#pragma once

// Messages a run had to set aside, and why. One poison message must not stop
// the job for good, and no message may be dropped for someone else's fault:
// a run sets a message aside only when it was shown to be that message's own
// (the server refused to FETCH that one UID, or the AI provider refused that
// one message alone while it accepted other requests). Everything else the
// run read is handled and the cursor moves past the lot; the set-aside
// messages wait in the job's state under "heldBack" and the next runs try
// them again by UID. A message held back by 3 runs is skipped by the next one
// and named in its digest, its summary and the phone summary. A message that
// fails only in runs where nothing else came proves less each time, but
// cannot stay for ever either: it is skipped after 6 such runs. A failed or
// dry run never changes the note (the engine keeps no state of those), so a
// bad network day or a provider that refuses everything counts against
// nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tamsolix::jobs::triage {

inline constexpr int kHeldRunsBeforeSkipping = 3;
// Runs in which a message failed while nothing else came: the link may have
// been at fault as much as the message, so they take twice as many.
inline constexpr int kQuietRunsBeforeSkipping = 6;

// kSlow: the message did not arrive within the reading block; it is read
// in part (its header and the start of its text) the next time.
enum class HoldCause { kUnreadable, kRefused, kSlow };

struct HeldMail {
  std::uint32_t uid = 0;
  HoldCause cause = HoldCause::kUnreadable;
  int held_runs = 0;  // runs that showed the fault was this message's own
  // How the owner is told which message it was: its sender and subject as
  // read; both empty when its header could not be read, then its arrival
  // date as the server gave it and its size.
  std::string sender;
  std::string subject;
  std::string date;
  std::uint64_t size = 0;
  int quiet_runs = 0;  // runs that failed it while nothing else came
  friend bool operator==(const HeldMail&, const HeldMail&) = default;

  bool to_skip() const {
    return held_runs >= kHeldRunsBeforeSkipping || quiet_runs >= kQuietRunsBeforeSkipping;
  }
};

struct HeldBack {
  std::int64_t mailbox = 0;
  std::uint32_t uid_validity = 0;
  std::vector<HeldMail> mails;  // ascending UIDs
  friend bool operator==(const HeldBack&, const HeldBack&) = default;
};

// A note of the job's state under `key` that belongs to one mailbox's INBOX:
// {"mailbox": id, "uidValidity": n, `list`: [...]}. Its UIDVALIDITY and list
// when it is of `mailbox` and well formed; else none.
struct MailboxNote {
  std::uint32_t uid_validity = 0;
  const Json* list = nullptr;
};
std::optional<MailboxNote> read_mailbox_note(const Json& state, const char* key,
                                             std::int64_t mailbox, const char* list);

// The stored note of this mailbox; none when missing, of another mailbox or
// unreadable.
std::optional<HeldBack> read_held_back(const Json& state, std::int64_t mailbox);
// Writes the note into the state, or removes it when it holds no message.
// Also drops the note of the earlier three-failed-runs rule.
void write_held_back(Json& state, const HeldBack& note);

// The note a good run leaves: the messages it held back (`held`), each
// counting one more run on top of what `before` counted for the same UID (of
// the same INBOX numbering), and those it set aside while nothing else came
// (`uncounted`: the fault was not shown to be theirs), each with the count it
// had, 0 when new, and one more quiet run. Messages of `before` that this
// run handled or skipped are gone from it; those it did not reach
// (`unreached`, as `before` had them) stay with the count they had.
HeldBack after_run(const std::optional<HeldBack>& before, std::int64_t mailbox,
                   std::uint32_t uid_validity, std::vector<HeldMail> held,
                   const std::vector<HeldMail>& unreached = {},
                   std::vector<HeldMail> uncounted = {});

// "Person 1: Question 1", or for a message whose header could not be read
// "a message of 12 KB received 05-Mar-2024 09:15:00 +0100".
std::string held_mail_name(const HeldMail& mail);
// "could not be read" / "the AI provider refused this message" / "did not
// arrive in time".
std::string_view hold_cause_text(HoldCause cause);
// The messages counted by cause: "could not be read", "refused by the AI
// provider", "did not arrive in time", or "1 could not be read, 2 refused by
// the AI provider" when more than one occurs.
std::string skipped_causes(const std::vector<HeldMail>& skipped);

}  // namespace tamsolix::jobs::triage
