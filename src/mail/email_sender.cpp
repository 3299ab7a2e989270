#include "mail/email_sender.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "approvals/send_hold.h"
#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "mail/open_mail_account.h"
#include "mail/smtp/smtp_transport.h"
#include "mail/texts.h"
#include "store/log.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

std::mutex limits_mu;
SendLimits limits_now;  // GUARDED_BY(limits_mu)

SendLimits limits() {
  std::lock_guard lock(limits_mu);
  return limits_now;
}

Result<EmailMeta> read_meta_strictly(std::string_view text) {
  TRY(value, util::parse_json_unique_keys(text));
  util::ObjectReader r(value, "struct EmailMeta");
  if (!r) return fail(r.error());
  TRY(connection_id, r.optional("connectionId", util::read_i64));
  TRY(in_reply_to, r.optional("inReplyTo", util::read_string));
  TRY(references, r.optional("references", util::read_string_list));
  return EmailMeta{connection_id, in_reply_to, references.value_or(std::vector<std::string>{})};
}

void warn_no_copy(store::DataState& data, std::int64_t item_id, const MailError& error) {
  store::log_line(
      data, "warn", "mail",
      util::format_text(kNoSentCopy, {std::to_string(item_id), mail_error_text(error)}));
}

// The failure of a send as the owner reads it. Running out of time or being
// stopped is one case: the message may be half sent, and the owner must look
// in the Sent folder before approving again. So is a lost connection once the
// message was being written: the server may have taken it.
// A connection that broke after the final "." (and not for lack of time)
// leaves the outcome unknown, with no copy filed that the Sent folder
// sentence could point at: the owner is told the mail may have arrived.
MailError send_failure(const smtp::SmtpFailure& f, const smtp::SmtpSession* session,
                       std::string_view to, net::Deadline deadline, const std::stop_token& stop) {
  bool out_of_time =
      (f.timed_out && net::Clock::now() >= deadline) || f.stopped || stop.stop_requested();
  bool data_started = session && session->data_started();
  bool data_written = session && session->data_written();
  if (!out_of_time && data_written && !f.code)
    return MailError::other(util::format_text(kMayHaveArrived, {to}));
  if (out_of_time || (data_started && !f.code)) return MailError::timed_out(kStepSending);
  return smtp::mail_error_from_smtp(f);
}

// Connects, signs in and hands the message over. Success once the server
// accepted DATA: the session is given back for its QUIT, which cannot change
// that and is said only after the send was recorded.
Result<std::unique_ptr<smtp::SmtpSession>, MailError> smtp_send(const MailAccount& account,
                                                                std::string_view to,
                                                                std::string_view message,
                                                                std::stop_token stop) {
  auto transport = smtp::smtp_transport(account.config, account.secret);
  if (!transport) return fail(std::move(transport).error());
  SendLimits l = limits();
  net::Deadline deadline = net::Clock::now() + l.send;
  auto session = smtp::SmtpSession::connect(*transport, deadline, stop);
  if (!session) return fail(send_failure(session.error(), nullptr, to, deadline, stop));
  auto& s = **session;
  auto signed_in = s.authenticate();
  if (!signed_in) return fail(send_failure(signed_in.error(), nullptr, to, deadline, stop));
  approvals::mark_send_committed();
  auto sent = s.send_mail(account.config.email, to, message);
  if (!sent) return fail(send_failure(sent.error(), &s, to, deadline, stop));
  return std::move(*session);
}

}  // namespace

// The Sent copies being filed. Each runs as a task of its own; the count lets
// the owner of the sender wait for them.
struct EmailSender::Filings {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;  // GUARDED_BY(mu)
  std::stop_source stop;

  void start(std::function<void(std::stop_token)> work) {
    {
      std::lock_guard lock(mu);
      ++running;
    }
    util::spawn("file sent copy", [this, work = std::move(work)] {
      work(stop.get_token());
      // Notified under the lock: the waiter may destroy this the moment it sees zero.
      std::lock_guard lock(mu);
      --running;
      idle.notify_all();
    });
  }

  void wait() {
    std::unique_lock lock(mu);
    idle.wait(lock, [&] { return running == 0; });
  }
};

EmailSender::EmailSender(std::shared_ptr<store::DataState> data)
    : data_(std::move(data)), filings_(std::make_unique<Filings>()) {}

EmailSender::~EmailSender() {
  filings_->stop.request_stop();
  filings_->wait();
}

void EmailSender::wait_for_filings() { filings_->wait(); }

void set_send_limits_for_testing(const SendLimits& l) {
  std::lock_guard lock(limits_mu);
  limits_now = l;
}

EmailMeta read_email_meta(std::string_view meta_json) {
  auto meta = read_meta_strictly(meta_json);
  if (!meta) return {};
  return std::move(*meta);
}

Result<std::string, MailError> build_email_message(const MailAccount& account,
                                                   const OutgoingMail& mail,
                                                   std::string_view message_id) {
  auto bytes =
      render_email_message(account.config, mail, message_id, std::chrono::system_clock::now());
  if (!bytes) return fail(MailError::other(std::move(bytes).error()));
  return std::move(*bytes);
}

Result<bool, MailError> sent_copy_present(imap::ImapSession& session, std::string_view folder,
                                          std::string_view message_id) {
  std::string id;
  for (char c : message_id)
    if (c != '"' && c != '\\' && c != '\r' && c != '\n') id += c;
  auto examined = session.examine(folder);
  if (!examined) return fail(imap::mail_error_from_imap(examined.error()));
  auto quoted = imap::quote(id);
  if (!quoted) return fail(imap::mail_error_from_imap(quoted.error()));
  auto uids = session.uid_search("HEADER Message-ID " + *quoted);
  if (!uids) return fail(imap::mail_error_from_imap(uids.error()));
  return !uids->empty();
}

void file_sent_copy(store::DataState& data, const MailAccount& account, std::string_view message,
                    std::string_view message_id, std::int64_t item_id, std::stop_token stop) {
  SendLimits l = limits();
  auto session = imap::open_imap_session(account, stop);
  if (!session) return warn_no_copy(data, item_id, session.error());
  auto& s = **session;
  auto filed = imap::with_imap_timeout(
      s, kStepFilingSentCopy, [&](imap::ImapSession& s) -> Result<void, MailError> {
        TRY(found, imap::find_sent_folder(s));
        std::string folder;
        if (found) {
          folder = *found;
        } else {
          TRY(made, imap::ensure_folder(s, {"Sent"}));
          folder = made;
        }
        // Many providers file what they relay by themselves, some only moments
        // later: look, wait, look again, and append only when both found nothing.
        TRY(present, sent_copy_present(s, folder, message_id));
        if (present) return ok();
        if (!util::sleep_for(l.recheck_wait, stop))
          return fail(MailError::other(std::string(kFilingStopped)));
        TRY(present_now, sent_copy_present(s, folder, message_id));
        if (present_now) return ok();
        auto appended = s.append(folder, "(\\Seen)", message);
        if (!appended) return fail(imap::mail_error_from_imap(appended.error()));
        return ok();
      });
  // A server that never answers LOGOUT must not keep the filing task alive.
  s.set_deadline(net::Clock::now() + l.logout);
  s.logout().ok();
  if (!filed) warn_no_copy(data, item_id, filed.error());
}

Result<std::optional<std::string>> EmailSender::send(const approvals::ApprovalItem& item,
                                                     std::stop_token stop) {
  EmailMeta meta = read_email_meta(item.meta_json);
  TRY(account, open_mail_account(*data_, meta.connection_id, stop));
  if (!item.to_addr) return fail(std::string(kNoRecipient));
  auto message_id = make_message_id(account.config.email);
  if (!message_id) return fail(util::format_text(kNoMessageId, {message_id.error()}));

  OutgoingMail mail{*item.to_addr, item.subject.value_or(""), item.body.value_or(""),
                    meta.references, meta.in_reply_to};
  auto message = build_email_message(account, mail, *message_id);
  if (!message) return fail(mail_error_text(message.error()));

  auto sent = smtp_send(account, one_line(mail.to), *message, stop);
  if (!sent) return fail(mail_error_text(sent.error()));

  // The mail went out: answer now so that it is recorded "sent" before
  // anything else can happen to the process. QUIT and the Sent copy follow.
  std::shared_ptr<smtp::SmtpSession> session = std::move(*sent);
  filings_->start([data = data_, account = std::move(account), message = std::move(*message),
                   message_id = *message_id, item_id = item.id,
                   session](std::stop_token filing_stop) {
    session->quit(net::Clock::now() + limits().quit);
    file_sent_copy(*data, account, message, message_id, item_id, filing_stop);
  });
  return std::optional<std::string>(*message_id);
}

}  // namespace tamsolix::mail
