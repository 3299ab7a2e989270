#include "jobs/builtin/inbox_triage/drafts_waiting.h"

#include <algorithm>

#include "util/json_read.h"

namespace tamsolix::jobs::triage {
namespace {
constexpr const char* kWaitingKey = "draftsWaiting";
}  // namespace

std::optional<DraftsWaiting> read_drafts_waiting(const Json& state, std::int64_t mailbox) {
  if (!state.is_object()) return std::nullopt;
  auto note = state.find(kWaitingKey);
  if (note == state.end() || !note->is_object()) return std::nullopt;
  auto box = note->find("mailbox");
  auto validity = note->find("uidValidity");
  auto uids = note->find("uids");
  if (box == note->end() || validity == note->end() || uids == note->end() ||
      !box->is_number_integer() || !uids->is_array() || box->get<std::int64_t>() != mailbox)
    return std::nullopt;
  auto v = util::read_u32(*validity);
  if (!v) return std::nullopt;
  DraftsWaiting out{mailbox, *v, {}};
  for (const auto& u : *uids) {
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
