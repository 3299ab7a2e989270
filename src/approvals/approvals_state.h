#pragma once

// The approvals hub: the store, the display name of each job, the Sender for
// each item kind and the notification channels. Built once at start-up and
// shared by the commands, the jobs, the scheduler, the Telegram task and the
// assistant connector for the life of the process.
//
// The sender map and the channel list each sit behind a read-write lock that
// is held only to look up or copy handles, never while a sender or a channel
// works.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_item.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::approvals {

// Sends the items of one kind ("email": the email sender of the mail area).
// Called from any task thread with no lock held; gives up soon after `stop`
// is requested. Must not throw: every failure is a value.
class Sender {
 public:
  virtual ~Sender() = default;
  // `item` has just been moved to "sending". The message id of what went out
  // (none when there is none), or a sentence for the owner.
  virtual Result<std::optional<std::string>> send(const ApprovalItem& item,
                                                  std::stop_token stop) = 0;
};

// One notification channel ("telegram", "ntfy"). Called from any task thread
// with no lock held. A failure is a text; the callers turn it into a "warn"
// log line under the channel's name and never fail because of it.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // A fixed word: the log source and the key in an item's notified_json.
  virtual std::string name() const = 0;
  // A new pending item: a value to keep in the item under name(), or none.
  virtual Result<std::optional<Json>> notify_new(const ApprovalItem& item,
                                                 std::string_view job_name,
                                                 std::stop_token stop) = 0;
  // The item was sent, skipped or expired, or a send failed (it is pending again).
  virtual Result<void> notify_decided(const ApprovalItem& item, std::stop_token stop) = 0;
  // The text of a pending item was changed in the window or by the assistant.
  // Nothing by default: a channel without buttons has nothing to redraw.
  virtual Result<void> notify_changed(const ApprovalItem& item, std::stop_token stop) {
    static_cast<void>(item);
    static_cast<void>(stop);
    return ok();
  }
  // A run's digest: whether it was delivered (false when the channel is not set up).
  virtual Result<bool> send_digest(std::string_view title, std::string_view text,
                                   std::string_view summary, std::stop_token stop) = 0;
};

// A check that a higher area registers at set-up and the decision path runs
// on an item it has claimed, before the item goes to its Sender (the invoice
// side: whether the invoice a reminder chases still stands). Called on the
// deciding task with no lock held; it may ask an outside service. Its answer:
// the sentence for the owner when the item is to be withdrawn, none when it
// may go, or a failure (the check could not be made): the item then goes
// back to pending with it, never out unchecked.
using SendCheck =
    std::function<Result<std::optional<std::string>>(const ApprovalItem&, std::stop_token)>;

enum class DecideAction { kApprove, kSkip };

// The words of DecideAction in JSON, for the argument reader.
inline const std::vector<std::string_view> kDecideActionNames = {"approve", "skip"};
DecideAction decide_action_from_word(std::string_view word);  // REQUIRES: one of the names

class ApprovalsState {
 public:
  ApprovalsState(std::shared_ptr<store::DataState> data,
                 std::map<std::string, std::string, std::less<>> job_names);
  ApprovalsState(const ApprovalsState&) = delete;
  ApprovalsState& operator=(const ApprovalsState&) = delete;

  store::DataState& data() const { return *data_; }
  const std::shared_ptr<store::DataState>& data_handle() const { return data_; }

  // The job's display name, or the id itself for a job without one.
  std::string job_display_name(std::string_view job_id) const;

  // Appends a channel; announcements reach the channels in this order.
  void register_notifier(std::shared_ptr<Notifier> notifier);
  // Stores the sender for `kind`, replacing an earlier one.
  void register_sender(std::string kind, std::shared_ptr<Sender> sender);
  // Appends a check; the decision path runs them in this order.
  void register_send_check(SendCheck check);

  // A copy of the channel list, taken under the read lock.
  std::vector<std::shared_ptr<Notifier>> notifier_list() const;
  // The sender for `kind`, or null.
  std::shared_ptr<Sender> sender_for(std::string_view kind) const;
  // A copy of the checks, taken under the read lock.
  std::vector<SendCheck> send_checks() const;

 private:
  const std::shared_ptr<store::DataState> data_;
  const std::map<std::string, std::string, std::less<>> job_names_;  // never changed

  mutable std::shared_mutex senders_mu_;
  std::map<std::string, std::shared_ptr<Sender>, std::less<>> senders_;  // GUARDED_BY(senders_mu_)

  mutable std::shared_mutex checks_mu_;
  std::vector<SendCheck> checks_;  // GUARDED_BY(checks_mu_)

  mutable std::shared_mutex notifiers_mu_;
  std::vector<std::shared_ptr<Notifier>> notifiers_;  // GUARDED_BY(notifiers_mu_)
};

}  // namespace tamsolix::approvals
