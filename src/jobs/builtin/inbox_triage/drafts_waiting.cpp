#include "jobs/builtin/inbox_triage/drafts_waiting.h"

#include <algorithm>

#include "jobs/builtin/inbox_triage/held_back.h"
#include "util/json_read.h"

namespace tamsolix::jobs::triage {
namespace {
constexpr const char* kWaitingKey = "draftsWaiting";
}  // namespace

std::optional<DraftsWaiting> read_drafts_waiting(const Json& state, std::int64_t mailbox) {
  auto note = read_mailbox_note(state, kWaitingKey, mailbox, "uids");
  if (!note) return std::nullopt;
  DraftsWaiting out{mailbox, note->uid_validity, {}};
  for (const auto& u : *note->list) {
    auto uid = util::read_u32(u);
    if (!uid) return std::nullopt;
    out.uids.push_back(*uid);
  }
  std::sort(out.uids.begin(), out.uids.end());
  out.uids.erase(std::unique(out.uids.begin(), out.uids.end()), out.uids.end());
  if (out.uids.empty()) return std::nullopt;
  return out;
}

void write_drafts_waiting(Json& state, const DraftsWaiting& note) {
  if (!state.is_object()) return;
  if (note.uids.empty()) {
    state.erase(kWaitingKey);
    return;
  }
  state[kWaitingKey] = Json{
      {"mailbox", note.mailbox}, {"uidValidity", note.uid_validity}, {"uids", note.uids}};
}

}  // namespace tamsolix::jobs::triage
