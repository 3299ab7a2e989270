#include "approvals/announce.h"

#include "approvals/approval_store.h"
#include "approvals/texts.h"
#include "store/log.h"
#include "util/runtime.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

void store_kept_values(store::Database& db, std::int64_t id, const Json& kept) {
  db.run("UPDATE approvals SET notified_json = ?2 WHERE id = ?1", id, kept.dump()).ok();
}

void store_kept_values(store::DataState& data, std::int64_t id, const Json& kept) {
  auto db = data.lock_db();
  store_kept_values(*db, id, kept);
}

// A channel's failure to update an item's cards: a "warn" line under its name.
void note_card_failure(ApprovalsState& approvals, const Notifier& channel, std::int64_t id,
                       const Result<void>& told) {
  if (told) return;
  store::log_line(approvals.data(), "warn", channel.name(),
                  util::format_text(texts::kLogCardFailed, {std::to_string(id), told.error()}));
}

void tell_decided(ApprovalsState& approvals, Notifier& channel, const ApprovalItem& item,
                  std::stop_token stop) {
  note_card_failure(approvals, channel, item.id, channel.notify_decided(item, stop));
}

void tell_changed(ApprovalsState& approvals, Notifier& channel, const ApprovalItem& item,
                  std::stop_token stop) {
  note_card_failure(approvals, channel, item.id, channel.notify_changed(item, stop));
}

// Called right after a channel's value was stored. A decision taken while the
// channel was still sending (its card in flight) found nothing of this value
// to update, and the card would keep live buttons on a decided item: so the
// item is read again and, once it has left "pending", the channel is told now,
// of `fresh` alone (what it had kept before was told by the decision). A
// decision after this read finds the stored value.
void tell_if_decided_meanwhile(ApprovalsState& approvals, Notifier& channel, std::int64_t id,
                               const Json& fresh, std::stop_token stop) {
  auto item = get_approval(approvals.data(), id);
  if (!item || item->status == "pending") return;
  Json only = Json::object();
  only[channel.name()] = fresh;
  item->notified_json = only.dump();
  tell_decided(approvals, channel, *item, stop);
}

// Called right after a channel's value was stored. A text changed in the
// window while the channel was still sending was told to the channel before
// its value was stored, and found nothing of it to draw: the channel hears of
// the change now.
void tell_if_changed_meanwhile(ApprovalsState& approvals, Notifier& channel,
                               const ApprovalItem& announced, std::stop_token stop) {
  auto item = get_approval(approvals.data(), announced.id);
  if (!item || item->status != "pending" || item->body == announced.body) return;
  tell_changed(approvals, channel, *item, stop);
}

}  // namespace

void announce_decision(ApprovalsState& approvals, std::int64_t id, std::stop_token stop) {
  auto item = get_approval(approvals.data(), id);
  if (!item) return;
  for (const auto& channel : approvals.notifier_list())
    tell_decided(approvals, *channel, *item, stop);
}

void announce_new_approval(ApprovalsState& approvals, std::int64_t id, std::stop_token stop) {
  auto item = get_approval(approvals.data(), id);
  if (!item) return;
  std::string job_name = approvals.job_display_name(item->job_id);
  // What an earlier announcement kept goes; this one's values replace it.
  store_kept_values(approvals.data(), id, Json::object());
  for (const auto& channel : approvals.notifier_list()) {
    auto value = channel->notify_new(*item, job_name, stop);
    if (!value) {
      store::log_line(
          approvals.data(), "warn", channel->name(),
          util::format_text(texts::kLogNotifyFailed, {std::to_string(id), value.error()}));
      continue;
    }
    if (!*value) continue;
    // Stored at once: waiting for every channel would leave a decision taken
    // meanwhile without the card it must edit, and the phone with live
    // buttons. Merged into what is stored: a channel that answers later must
    // not write back what an earlier one kept as it stood when this
    // announcement began (a card's marks, drawn again after an edit meanwhile).
    change_kept_value(approvals.data(), channel->name(), id,
                      [&](const ApprovalItem&, const Json&) { return **value; });
    tell_if_decided_meanwhile(approvals, *channel, id, **value, stop);
    tell_if_changed_meanwhile(approvals, *channel, *item, stop);
  }
}

void announce_change(std::shared_ptr<ApprovalsState> approvals, std::int64_t id) {
  if (!approvals) return;
  util::spawn("announce-change", [approvals = std::move(approvals), id] {
    auto item = get_approval(approvals->data(), id);
    if (!item) return;
    for (const auto& channel : approvals->notifier_list())
      tell_changed(*approvals, *channel, *item, {});
  });
}

void change_kept_value(store::DataState& data, std::string_view channel, std::int64_t id,
                       const std::function<Json(const ApprovalItem&, const Json&)>& change) {
  auto db = data.lock_db();
  auto item = query_approval(*db, id);
  if (!item || !*item) return;
  Json kept = Json::parse((*item)->notified_json, nullptr, false);
  if (!kept.is_object()) kept = Json::object();
  std::string name(channel);
  kept[name] = change(**item, kept.contains(name) ? kept[name] : Json());
  store_kept_values(*db, id, kept);
}

void keep_channel_value(ApprovalsState& approvals, Notifier& channel, std::int64_t id,
                        const Json& fresh, const std::function<Json(const Json&)>& change,
                        std::stop_token stop) {
  {
    auto db = approvals.data().lock_db();
    auto item = query_approval(*db, id);
    if (!item || !*item) return;
    Json kept = Json::parse((*item)->notified_json, nullptr, false);
    if (!kept.is_object()) kept = Json::object();
    std::string name = channel.name();
    kept[name] = change(kept.contains(name) ? kept[name] : Json());
    store_kept_values(*db, id, kept);
  }
  tell_if_decided_meanwhile(approvals, channel, id, fresh, stop);
}

}  // namespace tamsolix::approvals
