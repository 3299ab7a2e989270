#pragma once

// The Sender of approval items of kind "email". When an item is approved the
// approvals hub marks it "sending" and calls send(): it opens the mailbox the
// item's meta names, builds one plain-text message, sends it over SMTP and
// files a copy in the Sent folder, and answers the message's Message-ID.
//
// The mail counts as sent the moment the server accepted DATA, and send()
// answers then, so that the item is recorded "sent" at once. Just before the
// message's first byte goes out the item is marked (approvals::mark_handover),
// and right after the server's acceptance the Sent copy is kept in the data
// file (sent_copies): at the next start the kept copy proves the mail went out,
// and the mark without it says it may have. A send that gets no answer after
// the whole message was handed over (a cut connection, the time limit, a
// stop) says that the mail may already have reached the recipient; one that
// ends while the message is still being written says that nothing was sent.
//
// QUIT and the Sent copy follow on tasks of their own, and nothing after the
// acceptance can fail the send or keep it open. Copies are filed through one
// queue per mailbox, one IMAP session at a time for all the copies waiting;
// a copy whose session cannot be had (the mailbox does not open just now, or
// its server cannot be reached or signed in to) is tried again later, spaced,
// then at the next start, and only then given up with the item's warn line.
// Only a copy whose mailbox is gone, or whose settings cannot be read, is
// given up at once.
//
// Several sends may run at once on different task threads; each has its own
// SMTP connection. The database lock is taken only for the mark, the kept
// copy and the filing warning, never across a network step.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "approvals/approvals_state.h"
#include "mail/email_message.h"
#include "mail/email_meta.h"
#include "mail/imap/imap_client.h"
#include "mail/mail_account.h"
#include "mail/mail_error.h"
#include "store/data_state.h"

namespace tamsolix::mail {

// The item's meta as far as it can be read: text that is not one JSON object
// of the right shape (not JSON, text after it, a key given twice, a value of
// the wrong type) gives the empty meta. Never fails.
EmailMeta read_email_meta(std::string_view meta_json);

// The exact bytes of the message from this mailbox, or a MailError of kind
// other with the reason.
Result<std::string, MailError> build_email_message(const MailAccount& account,
                                                   const OutgoingMail& mail,
                                                   std::string_view message_id);

// Whether `folder` holds a message with this Message-ID (EXAMINE, then UID
// SEARCH HEADER Message-ID).
Result<bool, MailError> sent_copy_present(imap::ImapSession& session, std::string_view folder,
                                          std::string_view message_id);

class EmailSender : public approvals::Sender {
 public:
  explicit EmailSender(std::shared_ptr<store::DataState> data);
  // Asks the filings still running to stop and waits for them.
  ~EmailSender() override;

  Result<std::optional<std::string>> send(const approvals::ApprovalItem& item,
                                          std::stop_token stop) override;

  // Files, on the mailboxes' filing tasks, the Sent copies an earlier process
  // left unfiled. Called once at start-up, before anything can be sent.
  void file_kept_copies();

  // Blocks until every Sent copy queued so far is filed, given up, kept for
  // the next start, or waiting for a later try.
  void wait_for_filings();

  // The filing queues; public only so that the test clock can reach them.
  struct Filings;

 private:
  std::shared_ptr<store::DataState> data_;
  std::unique_ptr<Filings> filings_;
};

// Test hooks: the limits of a send (90 s), of the filing block (60 s), the wait
// before the second look for a copy (3 s), of LOGOUT after filing and of QUIT
// after the server took the message. The filing block's own limit is the IMAP
// step limit (imap::set_imap_limits_for_testing).
struct SendLimits {
  std::chrono::milliseconds send{std::chrono::seconds(90)};
  std::chrono::milliseconds recheck_wait{std::chrono::seconds(3)};
  std::chrono::milliseconds logout{std::chrono::seconds(10)};
  std::chrono::milliseconds quit{std::chrono::seconds(10)};
};
void set_send_limits_for_testing(const SendLimits& limits);

// How long after a failed filing session a copy is tried again in the same
// process: once after each of these.
inline constexpr std::array<std::chrono::minutes, 3> kLaterTries = {
    std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(15)};

// Test hook: no task can be started for filing a copy or saying QUIT, as when
// the system has no thread left.
void refuse_filing_tasks_for_testing(bool refuse);

// Test hooks: the later tries wait on a clock that moves only when the test
// advances it (true), or on the steady clock again (false).
void set_manual_filing_clock_for_testing(bool manual);
void advance_filing_clock_for_testing(std::chrono::milliseconds by);

}  // namespace tamsolix::mail
