#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::approvals {

// approvals_list, approvals_edit (at once); approvals_decide,
// approvals_approve_many (as tasks: they send mail and tell the channels).
// Each takes the ApprovalsState (state key "a") and decides with via "app".
void register_approval_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::approvals
