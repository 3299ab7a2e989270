#pragma once

// Reading what the AI answered to a sort call, strictly and element by
// element: one JSON array between the first "[" and the last "]" of the
// answer; each element an object {"id", "bucket", "reply"?, "reason"?} or an
// array [id, bucket, reply?, reason?]. An element that does not fit is left
// out and its email is shown to the owner rather than lost.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/triaged_mail.h"

namespace tamsolix::jobs::triage {

struct SortAnswer {
  std::uint64_t id = 0;
  Bucket bucket = Bucket::kNeedsYou;
  bool reply = false;
  std::string reason;
  friend bool operator==(const SortAnswer&, const SortAnswer&) = default;
};

// The elements that fit, in array order; none when the answer holds no
// readable array at all (no "[" before a "]", or not one JSON array between
// them). Refused elements: a missing id or bucket; an id that is negative,
// fractional or not a number; a bucket other than the three exact words; a
// reply that is not true or false (null included); a reason that is not a
// string; a key given twice; an array of other than 2 to 4 values.
std::optional<std::vector<SortAnswer>> read_sort_answer(std::string_view text);

struct SortResult {
  Bucket bucket = Bucket::kNeedsYou;
  bool wants_reply = false;
  std::string reason;
  friend bool operator==(const SortResult&, const SortResult&) = default;
};

inline constexpr std::size_t kReasonWords = 12;

// The first answer with that id: its bucket, its reply flag only for
// needs_you, its reason cut to 12 words. None found: needs_you, no reply and
// the reason "the AI's answer could not be read, so it is shown to you".
SortResult lookup_sort_answer(const std::optional<std::vector<SortAnswer>>& answers,
                              std::uint64_t id);

}  // namespace tamsolix::jobs::triage
