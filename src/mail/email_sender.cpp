#include "mail/email_sender.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

#include "approvals/send_hold.h"
#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "mail/open_mail_account.h"
#include "mail/sent_copies.h"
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

// The failure of a send as the owner reads it. Once the whole message and
// its final "." were written, no answer (a cut connection, the time limit, a
// stop) leaves the outcome unknown: the server may have taken the mail, and no
// copy of it is in Sent, since that is filed only once the send is recorded.
// So the owner is told that it may have reached the recipient. Before that,
// running out of time, being stopped or losing the connection while writing
// the message is the time-out: the server cannot have taken a mail it never
// saw the end of.
MailError send_failure(const smtp::SmtpFailure& f, const smtp::SmtpSession* session,
                       std::string_view to, net::Deadline deadline, const std::stop_token& stop) {
  bool out_of_time =
      (f.timed_out && net::Clock::now() >= deadline) || f.stopped || stop.stop_requested();
  bool data_started = session && session->data_started();
  bool data_written = session && session->data_written();
  if (data_written && !f.code) return MailError::other(util::format_text(kMayHaveArrived, {to}));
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

std::atomic<bool> refuse_filing_tasks{false};

// A copy left by an earlier process: its mailbox is opened again. Whether it
// is settled (filed, or given up with the warn line).
bool file_kept_copy(store::DataState& data, const SentCopy& copy, std::stop_token stop) {
  auto account = open_mail_account(data, copy.connection_id, stop);
  if (!account) {
    if (stop.stop_requested()) return false;
    warn_no_copy(data, copy.item_id, MailError::other(std::move(account).error()));
    return true;
  }
  return file_sent_copy(data, *account, copy.message, copy.message_id, copy.item_id, stop);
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
    auto run = [this, work = std::move(work)] {
      work(stop.get_token());
      // Notified under the lock: the waiter may destroy this the moment it sees zero.
      std::lock_guard lock(mu);
      --running;
      idle.notify_all();
    };
    try {
      if (refuse_filing_tasks)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      util::spawn("file sent copy", run);
    } catch (const std::system_error&) {
      // No thread to be had (the system is out of them): the mail the server
      // accepted must still be answered and recorded, so the work is done here.
      run();
    }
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

void EmailSender::file_kept_copies() {
  auto copies = kept_sent_copies(*data_);
  if (copies.empty()) return;
  filings_->start([data = data_, copies = std::move(copies)](std::stop_token stop) {
    for (const auto& copy : copies) {
      if (file_kept_copy(*data, copy, stop)) forget_sent_copy(*data, copy.row);
    }
  });
}

void refuse_filing_tasks_for_testing(bool refuse) { refuse_filing_tasks = refuse; }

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

bool file_sent_copy(store::DataState& data, const MailAccount& account, std::string_view message,
                    std::string_view message_id, std::int64_t item_id, std::stop_token stop) {
  SendLimits l = limits();
  auto session = imap::open_imap_session(account, stop);
  if (!session) {
    if (stop.stop_requested()) return false;
    warn_no_copy(data, item_id, session.error());
    return true;
  }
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
  if (filed) return true;
  // Stopped before it was done: the copy is still kept for the next start.
  if (stop.stop_requested()) return false;
  warn_no_copy(data, item_id, filed.error());
  return true;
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

  auto sent = smtp_send(account, util::one_line(mail.to), *message, stop);
  if (!sent) return fail(mail_error_text(sent.error()));

  // The mail went out: answer now so that it is recorded "sent" before
  // anything else can happen to the process. QUIT and the Sent copy follow;
  // what the copy needs is kept until it is filed, so that a process ended
  // before then files it at its next start.
  std::shared_ptr<smtp::SmtpSession> session = std::move(*sent);
  auto kept = keep_sent_copy(*data_, {0, item.id, account.connection_id, *message_id, *message});
  filings_->start([data = data_, account = std::move(account), message = std::move(*message),
                   message_id = *message_id, item_id = item.id, session,
                   kept = kept ? std::optional(*kept) : std::nullopt](std::stop_token filing_stop) {
    session->quit(net::Clock::now() + limits().quit);
    bool settled = file_sent_copy(*data, account, message, message_id, item_id, filing_stop);
    if (settled && kept) forget_sent_copy(*data, *kept);
  });
  return std::optional<std::string>(*message_id);
}

}  // namespace tamsolix::mail
