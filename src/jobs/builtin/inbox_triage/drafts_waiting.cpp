#include "jobs/builtin/inbox_triage/drafts_waiting.h"

#include <algorithm>

#include "jobs/builtin/inbox_triage/held_back.h"
#include "util/json_read.h"

namespace tamsolix::jobs::triage {
namespace {
constexpr const char* kWaitingKey = "draftsWaiting";
constexpr const char* kInPartKey = "inPart";
}  // namespace

std::optional<DraftsWaiting> read_drafts_waiting(const Json& state, std::int64_t mailbox) {
  auto note = read_mailbox_note(state, kWaitingKey, mailbox, "uids");
  if (!note) return std::nullopt;
  DraftsWaiting out{mailbox, note->uid_validity, {}, {}};
  for (const auto& u : *note->list) {
    auto uid = util::read_u32(u);
    if (!uid) return std::nullopt;
    out.uids.push_back(*uid);
  }
  std::sort(out.uids.begin(), out.uids.end());
  out.uids.erase(std::unique(out.uids.begin(), out.uids.end()), out.uids.end());
  if (out.uids.empty()) return std::nullopt;
  const Json& written = *state.find(kWaitingKey);
  auto marks = written.find(kInPartKey);
  if (marks != written.end() && marks->is_array()) {
    for (const auto& u : *marks) {
      auto uid = util::read_u32(u);
      if (!uid) {
        out.in_part.clear();
        break;
      }
      if (std::binary_search(out.uids.begin(), out.uids.end(), *uid)) out.in_part.push_back(*uid);
    }
  }
  std::sort(out.in_part.begin(), out.in_part.end());
  out.in_part.erase(std::unique(out.in_part.begin(), out.in_part.end()), out.in_part.end());
  return out;
}

bool DraftsWaiting::read_in_part(std::uint32_t uid) const {
  return std::binary_search(in_part.begin(), in_part.end(), uid);
}

void write_drafts_waiting(Json& state, const DraftsWaiting& note) {
  if (!state.is_object()) return;
  if (note.uids.empty()) {
    state.erase(kWaitingKey);
    return;
  }
  Json written{{"mailbox", note.mailbox}, {"uidValidity", note.uid_validity}, {"uids", note.uids}};
  std::vector<std::uint32_t> marks;
  for (std::uint32_t uid : note.in_part) {
    if (std::binary_search(note.uids.begin(), note.uids.end(), uid)) marks.push_back(uid);
  }
  if (!marks.empty()) written[kInPartKey] = marks;
  state[kWaitingKey] = std::move(written);
}

}  // namespace tamsolix::jobs::triage
