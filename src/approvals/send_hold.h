#pragma once

// Keeping the process alive while a message may be on its way. From the moment
// a sender starts handing a message to the server (MAIL) until the decision
// path has written down what came of it, ending the process would leave a mail
// that went out recorded as not sent, and the owner would be asked to send it
// again. So while such a send is open:
//   - quitting waits for it (wait_for_committed_sends, bounded by the caller);
//   - a SIGTERM is put off until it is done, and ends the process then, or at
//     the latest kCommittedSendGrace after the signal.
// With no send open a SIGTERM ends the process at once, as by default, unless
// the program has asked for an orderly end (end_in_order_at_sigterm): then a
// SIGTERM is handled as Quit is, bounded by the same grace.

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

// For a program with a main loop: from now on a SIGTERM writes one byte to
// `wake_fd` (a non-blocking pipe that the loop watches and answers by quitting
// as Quit does) instead of ending the process, and the process ends at the
// latest kCommittedSendGrace after the signal. A send that closes after the
// signal no longer ends the process: the quit does, through
// end_if_sigterm_came once it has waited for the sends.
void end_in_order_at_sigterm(int wake_fd);

// Ends the process by the SIGTERM that came, if one did, so that whoever sent
// it sees it in the exit status.
void end_if_sigterm_came();

}  // namespace tamsolix::approvals
