#pragma once

// What start-up does for the approvals, in the setup order:
//
//   6. reset_interrupted_sends(*data)   before any channel, task or command exists
//   7. auto approvals = std::make_shared<ApprovalsState>(data, job_names);
//      approvals->register_notifier(telegram);   // first the Telegram channel,
//      approvals->register_notifier(ntfy);       // then the ntfy channel
//   8. approvals->register_sender("email", email_sender);
//
// The channels come from the notify area (notify/startup.h); the email sender
// from the mail area.

#include "approvals/approvals_state.h"
#include "store/data_state.h"

namespace tamsolix::approvals {

// Puts every item that a previous process left in "sending" back to
// "pending", decision fields cleared, with the error "Tamsolix stopped while
// sending this. Check your Sent folder before approving it again.". Takes the
// database lock; a failure is ignored.
void reset_interrupted_sends(store::DataState& data);

}  // namespace tamsolix::approvals
