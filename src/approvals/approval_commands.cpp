#include "approvals/approval_commands.h"

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/approvals_state.h"
#include "approvals/decide.h"
#include "commands/command_registry.h"

namespace tamsolix::approvals {
namespace {

using commands::Params;
using commands::RunMode;

Result<Json> approvals_list(Params& p) {
  TRY(a, p.state<ApprovalsState>("a"));
  TRY(status, p.optional_text("status"));
  TRY(job, p.optional_text("job"));
  TRY(items, list_approvals(a->data(), status, job));
  Json out = Json::array();
  for (const auto& item : items) out.push_back(approval_to_json(item));
  return out;
}

Result<Json> approvals_edit(Params& p) {
  TRY(a, p.state<ApprovalsState>("a"));
  TRY(id, p.integer("id"));
  TRY(body, p.text("body"));
  TRY(item, edit_approval(a->data(), id, body));
  // A phone card still showing the old text would approve the new one.
  announce_change(a, id);
  return approval_to_json(item);
}

Result<Json> approvals_decide(Params& p) {
  TRY(a, p.state<ApprovalsState>("a"));
  TRY(id, p.integer("id"));
  TRY(action, p.name("action", kDecideActionNames));
  TRY(item, decide_approval(*a, id, decide_action_from_word(action), "app"));
  return approval_to_json(item);
}

// One decision after the other, each with its sending and announcements done
// before the next starts; a failure is reported in its pair and stops nothing.
Result<Json> approvals_approve_many(Params& p) {
  TRY(a, p.state<ApprovalsState>("a"));
  TRY(ids, p.integer_list("ids"));
  Json out = Json::array();
  for (std::int64_t id : ids) {
    auto decided = decide_approval(*a, id, DecideAction::kApprove, "app");
    out.push_back(Json::array({id, decided ? Json(nullptr) : Json(decided.error())}));
  }
  return out;
}

}  // namespace

void register_approval_commands(commands::CommandRegistry& registry) {
  registry.add("approvals_list", RunMode::kAtOnce, approvals_list);
  registry.add("approvals_edit", RunMode::kAtOnce, approvals_edit);
  registry.add("approvals_decide", RunMode::kTask, approvals_decide);
  registry.add("approvals_approve_many", RunMode::kTask, approvals_approve_many);
}

}  // namespace tamsolix::approvals
