#pragma once

// What start-up does for approvals and the phone channels, in the setup order
// (the step numbers of the setup hook):
//
//   6. approvals::reset_interrupted_sends(*data);   before any channel, task or command
//   7. auto approvals = std::make_shared<approvals::ApprovalsState>(data, job_names);
//      auto telegram = std::make_shared<notify::telegram::TelegramNotifier>(data, job_names);
//      auto ntfy = std::make_shared<notify::NtfyNotifier>(data);
//      approvals->register_notifier(telegram);     // first the Telegram channel,
//      approvals->register_notifier(ntfy);         // then the ntfy channel
//   8. approvals->register_sender("email", email_sender);   // from the mail area
//      invoices::register_settled_reminder_check(*approvals);  // the invoice side's check
//   9. notify::telegram::start_telegram_poll_loop(telegram, approvals);
//  15. states.manage(...) in the order McpState, DataState, SchedulerState,
//      approvals, telegram, ntfy, UpdateState: the commands find them as
//      "a", "tg" and "nt".

#include "approvals/approvals_state.h"
#include "store/data_state.h"

namespace tamsolix::approvals {

// Settles every item that a previous process left in "sending": one with a
// kept Sent copy (written only after the server took the message) is recorded
// "sent" with that copy's Message-ID; the others go back to "pending",
// decision fields cleared, with an error that says the mail may already have
// reached the recipient when its message had begun to go out, and that
// nothing was sent otherwise. Takes the database lock; a failure is ignored.
void reset_interrupted_sends(store::DataState& data);

}  // namespace tamsolix::approvals
