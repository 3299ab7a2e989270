#include "approvals/announce.h"

#include "approvals/approval_store.h"
#include "approvals/texts.h"
#include "store/log.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

void store_kept_values(store::DataState& data, std::int64_t id, const Json& kept) {
  auto db = data.lock_db();
  db->run("UPDATE approvals SET notified_json = ?2 WHERE id = ?1", id, kept.dump()).ok();
}

}  // namespace

void announce_decision(ApprovalsState& approvals, std::int64_t id, std::stop_token stop) {
  auto item = get_approval(approvals.data(), id);
  if (!item) return;
  for (const auto& channel : approvals.notifier_list()) {
    auto told = channel->notify_decided(*item, stop);
    if (!told) {
      store::log_line(approvals.data(), "warn", channel->name(),
                      util::format_text(texts::kLogCardFailed, {std::to_string(id), told.error()}));
    }
  }
}

void announce_new_approval(ApprovalsState& approvals, std::int64_t id, std::stop_token stop) {
  auto item = get_approval(approvals.data(), id);
  if (!item) return;
  std::string job_name = approvals.job_display_name(item->job_id);
  Json kept = Json::object();
  for (const auto& channel : approvals.notifier_list()) {
    auto value = channel->notify_new(*item, job_name, stop);
    if (!value) {
      store::log_line(
          approvals.data(), "warn", channel->name(),
          util::format_text(texts::kLogNotifyFailed, {std::to_string(id), value.error()}));
      continue;
    }
    if (!*value) continue;
    // Stored at once, together with what the channels before kept: waiting
    // for every channel would leave a decision taken meanwhile without the
    // card it must edit, and the phone with live buttons.
    kept[channel->name()] = std::move(**value);
    store_kept_values(approvals.data(), id, kept);
  }
  if (kept.empty()) store_kept_values(approvals.data(), id, kept);
}

}  // namespace tamsolix::approvals
