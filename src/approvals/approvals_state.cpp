/*
 * Keeps the handles that the approval code shares and gives them out under short locks.
 * Registration appends or replaces under an exclusive lock, while readers copy one handle or a
 * whole list under a shared lock. The caller then works on its own copy, so a later registration
 * does not change a list already handed out.
 */
#include "approvals/approvals_state.h"

#include <mutex>

namespace tamsolix::approvals {

DecideAction decide_action_from_word(std::string_view word) {
  // Any word but "skip" gives kApprove, an unknown one too, so the word must be checked against
  // kDecideActionNames before it gets here.
  return word == "skip" ? DecideAction::kSkip : DecideAction::kApprove;
}

ApprovalsState::ApprovalsState(std::shared_ptr<store::DataState> data,
                               std::map<std::string, std::string, std::less<>> job_names)
    : data_(std::move(data)), job_names_(std::move(job_names)) {}

std::string ApprovalsState::job_display_name(std::string_view job_id) const {
  auto it = job_names_.find(job_id);
  return it == job_names_.end() ? std::string(job_id) : it->second;
}

void ApprovalsState::register_notifier(std::shared_ptr<Notifier> notifier) {
  std::unique_lock lock(notifiers_mu_);
  notifiers_.push_back(std::move(notifier));
}

void ApprovalsState::register_sender(std::string kind, std::shared_ptr<Sender> sender) {
  std::unique_lock lock(senders_mu_);
  senders_.insert_or_assign(std::move(kind), std::move(sender));
}

void ApprovalsState::register_send_check(SendCheck check) {
  std::unique_lock lock(checks_mu_);
  checks_.push_back(std::move(check));
}

std::vector<SendCheck> ApprovalsState::send_checks() const {
  std::shared_lock lock(checks_mu_);
  return checks_;
}

std::vector<std::shared_ptr<Notifier>> ApprovalsState::notifier_list() const {
  std::shared_lock lock(notifiers_mu_);
  return notifiers_;
}

std::shared_ptr<Sender> ApprovalsState::sender_for(std::string_view kind) const {
  std::shared_lock lock(senders_mu_);
  auto it = senders_.find(kind);
  return it == senders_.end() ? nullptr : it->second;
}

}  // namespace tamsolix::approvals
