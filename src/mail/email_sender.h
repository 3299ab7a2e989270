#pragma once

// The Sender of approval items of kind "email". When an item is approved the
// approvals hub marks it "sending" and calls send(): it opens the mailbox the
// item's meta names, builds one plain-text message, sends it over SMTP and
// files a copy in the Sent folder, and answers the message's Message-ID.
//
// The mail counts as sent the moment the server accepted DATA, and send()
// answers then, so that the item is recorded "sent" at once: the Sent copy is
// filed afterwards on a task of its own, and nothing after the acceptance
// (QUIT, the Sent copy, LOGOUT) can fail the send or keep it open. What the
// copy needs is kept in the data file until it is filed, so that a process
// ended before then files it at the next start (file_kept_copies). A send
// that gets no answer after the whole message was handed over (a cut
// connection, the time limit, a stop) says that the mail may already have
// reached the recipient: it has no copy in Sent to look for. One that ends
// while the message is still being written answers the time-out sentence.
//
// Several sends may run at once on different task threads; each has its own
// connections and shares only the DataState. The database lock is taken only
// to write the filing warning.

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

// Files `message` in the mailbox's Sent folder unless the provider did so
// itself; every failure only leaves one warn line "#<item>: sent, but no copy
// was put in Sent: ...". Bounded in all, LOGOUT included. False, with no warn
// line, when a stop came before the copy was filed or given up: it is then
// still to be filed.
bool file_sent_copy(store::DataState& data, const MailAccount& account, std::string_view message,
                    std::string_view message_id, std::int64_t item_id, std::stop_token stop = {});

class EmailSender : public approvals::Sender {
 public:
  explicit EmailSender(std::shared_ptr<store::DataState> data);
  // Asks the filings still running to stop and waits for them.
  ~EmailSender() override;

  Result<std::optional<std::string>> send(const approvals::ApprovalItem& item,
                                          std::stop_token stop) override;

  // Files, on a task, the Sent copies an earlier process left unfiled. Called
  // once at start-up, before anything can be sent.
  void file_kept_copies();

  // Blocks until every Sent copy started so far is filed or given up.
  void wait_for_filings();

 private:
  struct Filings;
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

// Test hook: no task can be started for filing a copy, as when the system has
// no thread left.
void refuse_filing_tasks_for_testing(bool refuse);

}  // namespace tamsolix::mail
