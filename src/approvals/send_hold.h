#pragma once

// Keeping the process alive while a message may be on its way. From the moment
// a sender starts handing a message to the server (MAIL) until the decision
// path has written down what came of it, ending the process would leave a mail
// that went out recorded as not sent, and the owner would be asked to send it
// again. So while such a send is open:
//   - quitting waits for it (wait_for_committed_sends, bounded by the caller);
//   - a SIGTERM is put off until it is done, and ends the process then, or at
//     the latest kCommittedSendGrace after the signal.
// With no send open a SIGTERM ends the process at once, as by default.

#include <chrono>

namespace tamsolix::approvals {

inline constexpr std::chrono::seconds kCommittedSendGrace{10};

// Opened by the decision path around one send and the record of its outcome,
// on the thread that calls the sender. Holds nothing until the sender calls
// mark_send_committed on that thread.
class SendHold {
 public:
  SendHold();
  ~SendHold();  // release()
  SendHold(const SendHold&) = delete;
  SendHold& operator=(const SendHold&) = delete;

  // The outcome is recorded: the process may end again.
  void release();

 private:
  bool released_ = false;
};

// Called by a sender, on the thread that runs send(), once the server may start
// taking the message. Does nothing outside a SendHold.
void mark_send_committed();

// Blocks until no committed send is open or `limit` has passed; whether none is.
bool wait_for_committed_sends(std::chrono::milliseconds limit = kCommittedSendGrace);

}  // namespace tamsolix::approvals
