#include "mail/email_sender.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "approvals/decide.h"
#include "approvals/send_hold.h"
#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "mail/open_mail_account.h"
#include "mail/sent_copies.h"
#include "mail/smtp/smtp_transport.h"
#include "mail/texts.h"
#include "store/log.h"
#include "store/secret_store.h"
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

// The keychain's failure as the line about a Sent copy names it: without the
// advice to install a keyring, which the owner of a mailbox that sent mail
// has; it was only slow or locked when the copy was to be filed.
std::string without_keyring_advice(const std::string& text) {
  const std::string advice = store::keychain_unreachable_text("");
  const std::string_view head = std::string_view(advice).substr(0, advice.size() - 1);  // up to "("
  if (!text.starts_with(head) || !text.ends_with(")")) return text;
  std::string reason = text.substr(head.size(), text.size() - head.size() - 1);
  return util::format_text(kKeychainNotReached, {reason});
}

void warn_no_copy(store::DataState& data, std::int64_t item_id, const MailError& error) {
  store::log_line(
      data, "warn", "mail",
      util::format_text(kNoSentCopy, {std::to_string(item_id), mail_error_text(error)}));
}

// The failure of a send as the owner reads it. Once the whole message and
// its final "." were written, no answer (a cut connection, the time limit, a
// stop) leaves the outcome unknown: the server may have taken the mail, and no
// copy of it is in Sent, since that is filed only once the server answered.
// So the owner is told that it may have reached the recipient. A send that
// ended while the message was still being written sent nothing: the server
// cannot deliver a mail it never saw the end of, and the owner is told so
// rather than sent to look in the Sent folder. Before the message began to go
// out (the hand-over mark is made only then), running out of time or being
// stopped sent nothing either, and the owner is told that too: a server
// silent at MAIL, RCPT or DATA has no mail to deliver.
struct SendFailure {
  MailError error;
  bool may_have_arrived = false;  // the whole message went, no answer came
};

SendFailure send_failure(const smtp::SmtpFailure& f, const smtp::SmtpSession* session,
                         std::string_view to, net::Deadline deadline, const std::stop_token& stop) {
  bool out_of_time =
      (f.timed_out && net::Clock::now() >= deadline) || f.stopped || stop.stop_requested();
  bool data_started = session && session->data_started();
  bool data_written = session && session->data_written();
  if (data_written && !f.code)
    return {MailError::other(util::format_text(kMayHaveArrived, {to})), true};
  if (data_started && !f.code)
    return {MailError::other(util::format_text(kCutBeforeHandedOver, {to}))};
  if (out_of_time && !data_started)
    return {MailError::other(util::format_text(kNoAnswerBeforeHandedOver, {to}))};
  return {smtp::mail_error_from_smtp(f)};
}

// Connects, signs in and hands the message over. Success once the server
// accepted DATA: the session is given back for its QUIT, which cannot change
// that and is said only after the send was recorded. `before_message` runs
// when the message is about to go out; false holds it back.
Result<std::unique_ptr<smtp::SmtpSession>, SendFailure> smtp_send(
    const MailAccount& account, std::string_view to, std::string_view message, std::stop_token stop,
    const std::function<bool()>& before_message) {
  auto transport = smtp::smtp_transport(account.config, account.secret);
  if (!transport) return fail(SendFailure{std::move(transport).error()});
  SendLimits l = limits();
  net::Deadline deadline = net::Clock::now() + l.send;
  auto session = smtp::SmtpSession::connect(*transport, deadline, stop);
  if (!session) return fail(send_failure(session.error(), nullptr, to, deadline, stop));
  auto& s = **session;
  auto signed_in = s.authenticate();
  if (!signed_in) return fail(send_failure(signed_in.error(), nullptr, to, deadline, stop));
  approvals::mark_send_committed();
  auto sent = s.send_mail(account.config.email, to, message, before_message);
  if (!sent) return fail(send_failure(sent.error(), &s, to, deadline, stop));
  return std::move(*session);
}

std::atomic<bool> refuse_filing_tasks{false};

// Starts `fn` as a task; false when no thread can be had.
bool spawn_task(std::string_view name, std::function<void()> fn) {
  try {
    if (refuse_filing_tasks)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    util::spawn(name, std::move(fn));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The clock of the later tries: the steady clock, or in tests one that moves
// only when the test moves it, so that a case never waits real minutes and
// never depends on how busy the machine is.
struct FilingClock {
  std::atomic<bool> manual{false};
  std::atomic<std::int64_t> at_ns{0};  // the manual clock's time
  std::mutex mu;
  std::set<EmailSender::Filings*> queues;  // GUARDED_BY(mu): to wake when it moves
};
FilingClock& filing_clock() {
  static FilingClock* clock = new FilingClock;  // outlives every sender
  return *clock;
}

}  // namespace

// The Sent copies waiting to be filed, one queue per mailbox. Each mailbox has
// at most one filing task at a time, and that task files every copy waiting
// through one IMAP session: many mails approved at once must not open as many
// sessions, since providers cap them per account (dovecot 10, Gmail 15) and
// the owner's own mail programs use some. A copy whose session could not be
// had is tried again later, spaced (kLaterTries); after those it is kept for
// the next start, which tries it the same way once more and only then gives
// it up with the item's warn line.
struct EmailSender::Filings {
  struct Copy {
    SentCopy copy;                       // row 0: it could not be kept in the data file
    std::optional<MailAccount> account;  // the account that sent it (a copy of this process)
    bool from_earlier_start = false;
    std::size_t failed_tries = 0;
    std::chrono::steady_clock::duration not_before{};
  };
  struct Mailbox {
    std::deque<Copy> copies;
    bool task = false;  // a filing task serves this mailbox
  };

  explicit Filings(std::shared_ptr<store::DataState> data) : data(std::move(data)) {
    std::lock_guard lock(filing_clock().mu);
    filing_clock().queues.insert(this);
  }
  ~Filings() {
    std::lock_guard lock(filing_clock().mu);
    filing_clock().queues.erase(this);
  }

  std::shared_ptr<store::DataState> data;
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::int64_t, Mailbox> mailboxes;  // GUARDED_BY(mu)
  int tasks = 0;                              // GUARDED_BY(mu): filing and QUIT tasks alive
  int busy = 0;                               // GUARDED_BY(mu): those not waiting for a later try
  std::stop_source stop;

  // Lock-free: read under `mu`, while the clock's own lock is taken before `mu`.
  static std::chrono::steady_clock::duration now() {
    FilingClock& c = filing_clock();
    if (c.manual) return std::chrono::nanoseconds(c.at_ns.load());
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  static bool manual_clock() { return filing_clock().manual; }

  void add(Copy copy) {
    std::int64_t mailbox = copy.copy.connection_id;
    std::lock_guard lock(mu);
    Mailbox& m = mailboxes[mailbox];
    m.copies.push_back(std::move(copy));
    if (m.task) {
      changed.notify_all();
      return;
    }
    start_task(mailbox, m);
  }

  // REQUIRES: mu held. With no thread to be had the copies stay queued (and
  // kept in the data file): the next copy for the mailbox starts the task
  // again, or the next start files them.
  void start_task(std::int64_t mailbox, Mailbox& m) {
    ++tasks;
    ++busy;
    m.task = true;
    if (spawn_task("file sent copies", [this, mailbox] { serve(mailbox); })) return;
    --tasks;
    --busy;
    m.task = false;
  }

  // A QUIT after the server took a mail: said on a task of its own, so that
  // neither the send nor the filing waits for it.
  void quit(std::shared_ptr<smtp::SmtpSession> session) {
    {
      std::lock_guard lock(mu);
      ++tasks;
      ++busy;
    }
    auto run = [this, session] {
      session->quit(net::Clock::now() + limits().quit);
      finish_task();
    };
    if (spawn_task("smtp quit", run)) return;
    // No thread: the connection is simply closed, which costs the server nothing.
    finish_task();
  }

  void finish_task() {
    // Notified under the lock: a waiter may destroy this the moment it sees zero.
    std::lock_guard lock(mu);
    --tasks;
    --busy;
    changed.notify_all();
  }

  // Until every task is waiting for a later try that has not come, or gone.
  void wait_idle() {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return busy == 0 && !copy_due(); });
  }

  // REQUIRES: mu held. Whether a waiting task has a copy whose time has come
  // (it is about to take it up).
  bool copy_due() const {
    auto t = now();
    for (const auto& [id, m] : mailboxes) {
      if (!m.task) continue;
      for (const auto& c : m.copies)
        if (c.not_before <= t) return true;
    }
    return false;
  }

  void stop_and_wait() {
    stop.request_stop();
    std::unique_lock lock(mu);
    changed.notify_all();
    changed.wait(lock, [&] { return tasks == 0; });
  }

  void wake() {
    std::lock_guard lock(mu);
    changed.notify_all();
  }

  // The copies of the mailbox whose time has come; none when the task is to
  // end (nothing left, or a stop). Waits meanwhile for a later try, with no
  // IMAP session open.
  std::vector<Copy> next_batch(std::int64_t mailbox, std::unique_ptr<imap::ImapSession>& session) {
    std::unique_lock lock(mu);
    while (true) {
      Mailbox& m = mailboxes[mailbox];
      if (stop.stop_requested() || m.copies.empty()) {
        // Copies still queued at a stop stay kept in the data file.
        mailboxes.erase(mailbox);
        return {};
      }
      std::vector<Copy> batch;
      auto t = now();
      for (auto it = m.copies.begin(); it != m.copies.end();) {
        if (it->not_before <= t) {
          batch.push_back(std::move(*it));
          it = m.copies.erase(it);
        } else {
          ++it;
        }
      }
      if (!batch.empty()) return batch;
      if (session) {
        // Minutes may pass before the next try: the connection is not held.
        lock.unlock();
        close_session(session);
        lock.lock();
        continue;
      }
      auto earliest = m.copies.front().not_before;
      for (const auto& c : m.copies) earliest = std::min(earliest, c.not_before);
      --busy;
      changed.notify_all();
      if (manual_clock()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, std::chrono::steady_clock::time_point(earliest));
      }
      ++busy;
    }
  }

  static void close_session(std::unique_ptr<imap::ImapSession>& session) {
    // A server that never answers LOGOUT must not keep the filing task alive.
    session->set_deadline(net::Clock::now() + limits().logout);
    session->logout().ok();
    session.reset();
  }

  void serve(std::int64_t mailbox) {
    std::unique_ptr<imap::ImapSession> session;
    std::optional<std::string> folder;
    while (true) {
      auto batch = next_batch(mailbox, session);
      if (batch.empty()) break;
      file_batch(mailbox, std::move(batch), session, folder);
    }
    if (session) close_session(session);
    finish_task();
  }

  void filed(const Copy& c) {
    if (c.copy.row) forget_sent_copy(*data, c.copy.row);
  }
  void give_up(const Copy& c, const MailError& e) {
    warn_no_copy(*data, c.copy.item_id, e);
    filed(c);
  }
  // A copy whose session could not be had, or was lost.
  void try_later(Copy c, const MailError& e) {
    if (stop.stop_requested()) return;  // kept for the next start
    if (c.failed_tries < kLaterTries.size()) {
      c.not_before = now() + kLaterTries[c.failed_tries];
      ++c.failed_tries;
      std::lock_guard lock(mu);
      mailboxes[c.copy.connection_id].copies.push_back(std::move(c));
      return;
    }
    // Tried in this process as often as it will be: the next start tries
    // again, unless this already was that next start (or the copy could not
    // even be kept).
    if (c.from_earlier_start || !c.copy.row) give_up(c, e);
  }

  void file_batch(std::int64_t mailbox, std::vector<Copy> batch,
                  std::unique_ptr<imap::ImapSession>& session, std::optional<std::string>& folder) {
    auto all_later = [&](const MailError& e) {
      for (auto& c : batch) try_later(std::move(c), e);
    };
    if (!session) {
      folder.reset();
      std::optional<MailAccount> account;
      for (const auto& c : batch)
        if (c.account) account = c.account;
      if (!account) {
        // Copies kept by an earlier process: the mailbox must be opened, which
        // asks the keychain (slow at log-in) and, for Microsoft, the token
        // endpoint (not reachable before the network is up). Only a mailbox
        // that is gone, or whose settings cannot be read, gives its copies up
        // at once; whatever else failed gets the later tries.
        auto opened = open_stored_mailbox(*data, mailbox, stop.get_token());
        if (!opened) {
          if (stop.stop_requested()) return;
          MailError e = MailError::other(without_keyring_advice(opened.error().text));
          if (opened.error().kind == OpenFailure::Kind::kNotNow) return all_later(e);
          for (const auto& c : batch) give_up(c, e);
          return;
        }
        account = std::move(*opened);
      }
      auto opened = imap::open_imap_session(*account, stop.get_token());
      if (!opened) {
        // Unreachable, no answer, or a sign-in the server would not take
        // just now (its connection limit, a network not up yet): later.
        if (stop.stop_requested()) return;
        return all_later(opened.error());
      }
      session = std::move(*opened);
    }
    // A failure that leaves the session unusable sends this copy and the rest
    // to a later try; any other gives up only the copy it concerns.
    auto lost = [&](const MailError& e) {
      return e.kind == MailError::Kind::kUnreachable || e.kind == MailError::Kind::kTimedOut;
    };
    if (!folder) {
      auto found =
          imap::with_imap_timeout(*session, kStepFilingSentCopy,
                                  [&](imap::ImapSession& s) -> Result<std::string, MailError> {
                                    TRY(found, imap::find_sent_folder(s));
                                    if (found) return std::move(*found);
                                    return imap::ensure_folder(s, {"Sent"});
                                  });
      if (!found) {
        if (stop.stop_requested()) return;
        if (lost(found.error())) {
          session.reset();
          return all_later(found.error());
        }
        for (const auto& c : batch) give_up(c, found.error());
        return;
      }
      folder = *found;
    }
    // Many providers file what they relay by themselves, some only moments
    // later: look, wait, look again, and append only when both found nothing.
    // One wait serves the whole batch.
    std::vector<Copy> missing;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto present =
          imap::with_imap_timeout(*session, kStepFilingSentCopy, [&](imap::ImapSession& s) {
            return sent_copy_present(s, *folder, batch[i].copy.message_id);
          });
      if (!present && lost(present.error())) {
        if (stop.stop_requested()) return;
        session.reset();
        for (auto& c : missing) try_later(std::move(c), present.error());
        for (; i < batch.size(); ++i) try_later(std::move(batch[i]), present.error());
        return;
      }
      if (!present) {
        give_up(batch[i], present.error());
      } else if (*present) {
        filed(batch[i]);
      } else {
        missing.push_back(std::move(batch[i]));
      }
    }
    if (missing.empty()) return;
    if (!util::sleep_for(limits().recheck_wait, stop.get_token())) return;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      const Copy& c = missing[i];
      auto done = imap::with_imap_timeout(
          *session, kStepFilingSentCopy, [&](imap::ImapSession& s) -> Result<void, MailError> {
            TRY(present, sent_copy_present(s, *folder, c.copy.message_id));
            if (present) return ok();
            auto appended = s.append(*folder, "(\\Seen)", c.copy.message);
            if (!appended) return fail(imap::mail_error_from_imap(appended.error()));
            return ok();
          });
      if (done) {
        filed(c);
        continue;
      }
      if (stop.stop_requested()) return;
      if (lost(done.error())) {
        session.reset();
        for (; i < missing.size(); ++i) try_later(std::move(missing[i]), done.error());
        return;
      }
      give_up(c, done.error());
    }
  }
};

EmailSender::EmailSender(std::shared_ptr<store::DataState> data)
    : data_(data), filings_(std::make_unique<Filings>(std::move(data))) {}

EmailSender::~EmailSender() { filings_->stop_and_wait(); }

void EmailSender::wait_for_filings() { filings_->wait_idle(); }

void EmailSender::file_kept_copies() {
  for (auto& copy : kept_sent_copies(*data_)) {
    Filings::Copy c;
    c.copy = std::move(copy);
    c.from_earlier_start = true;
    filings_->add(std::move(c));
  }
}

void set_manual_filing_clock_for_testing(bool manual) {
  FilingClock& c = filing_clock();
  c.at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  c.manual = manual;
}

void advance_filing_clock_for_testing(std::chrono::milliseconds by) {
  FilingClock& c = filing_clock();
  c.at_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  std::lock_guard lock(c.mu);
  for (auto* q : c.queues) q->wake();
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

  // The item is marked the moment its message begins to go out, so that a
  // process that ends from then on says the mail may have arrived, and one
  // that ends before says that nothing was sent. Without the mark it is not
  // sent at all.
  std::optional<std::string> not_marked;
  auto mark = [&] {
    auto marked = approvals::mark_handover(*data_, item.id);
    if (!marked) not_marked = std::move(marked).error();
    return static_cast<bool>(marked);
  };
  auto sent = smtp_send(account, util::one_line(mail.to), *message, stop, mark);
  if (!sent && not_marked) return fail(std::move(*not_marked));
  if (!sent) {
    // The mark stays only where the mail may have arrived: it keeps the phone
    // from approving the item again, which a refused or unfinished message
    // must not do.
    if (!sent.error().may_have_arrived) approvals::clear_handover(*data_, item.id).ok();
    return fail(mail_error_text(sent.error().error));
  }

  // The mail went out. Its Sent copy is kept in the data file before anything
  // else: from here on that row is the proof that the server took it (a
  // process that ends before the send is recorded is recorded "sent" at its
  // next start). Then the answer, so that the item is recorded at once; QUIT
  // and the filing follow on tasks of their own.
  SentCopy copy{0, item.id, account.connection_id, *message_id, std::move(*message)};
  auto kept = keep_sent_copy(*data_, copy);
  if (kept) copy.row = *kept;
  filings_->quit(std::move(*sent));
  Filings::Copy queued;
  queued.copy = std::move(copy);
  queued.account = std::move(account);
  filings_->add(std::move(queued));
  return std::optional<std::string>(*message_id);
}

}  // namespace tamsolix::mail
