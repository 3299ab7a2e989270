#include "mail/email_sender.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "approvals/decide.h"
#include "approvals/send_hold.h"
#include "approvals/startup.h"
#include "mail/imap/imap_connect.h"
#include "mail/mail_config.h"
#include "mail/open_mail_account.h"
#include "mail/sent_copies.h"
#include "mail/texts.h"
#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "peers/microsoft_identity_peer.h"
#include "peers/smtp_peer.h"
#include "peers/tcp_relay.h"
#include "store/connections.h"
#include "store/keychain.h"
#include "store/settings.h"
#include "support/approval_doubles.h"
#include "support/stopped_keychain.h"
#include "support/test_support.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

using namespace std::chrono_literals;
using approvals::DecideAction;

// The limits a test may wait out, shortened; restored after each test.
class ShortLimits {
 public:
  explicit ShortLimits(SendLimits send = quick()) {
    set_send_limits_for_testing(send);
    imap::ImapLimits l;
    l.connect = 5s;
    l.tcp = 3s;
    l.sign_in = 5s;
    l.step = 5s;
    imap::set_imap_limits_for_testing(l);
    set_manual_filing_clock_for_testing(true);
  }
  ~ShortLimits() {
    set_send_limits_for_testing({});
    imap::set_imap_limits_for_testing({});
    set_manual_filing_clock_for_testing(false);
  }
  static SendLimits quick() {
    SendLimits l;
    l.send = 5s;
    l.recheck_wait = 300ms;
    l.logout = 2s;
    l.quit = 2s;
    return l;
  }
};

// One mailbox on a real dovecot and a real aiosmtpd, an approvals hub with the
// email sender, and items to approve.
class SenderWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::open_test_data(dir_.path(), secrets_);
    sender_ = std::make_shared<EmailSender>(data_);
    approvals_ = std::make_shared<approvals::ApprovalsState>(
        data_, std::map<std::string, std::string, std::less<>>{});
    approvals_->register_sender("email", sender_);
  }
  void TearDown() override { sender_->wait_for_filings(); }

  std::int64_t add_mailbox(std::uint16_t imap_port, std::uint16_t smtp_port,
                           std::optional<std::string> display_name = "Alice Owner") {
    MailConfig c;
    c.preset = "other";
    c.email = "alice@example.com";
    c.username = "alice";
    c.display_name = std::move(display_name);
    c.imap = {"127.0.0.1", imap_port, Security::kPlain};
    c.smtp = {"127.0.0.1", smtp_port, Security::kPlain};
    auto id = store::add_connection(*data_, "mail", c.email, write_mail_config(c),
                                    std::string("alicepw"));
    EXPECT_TRUE(id) << id.error();
    return *id;
  }

  std::int64_t add_item(const std::string& meta_json = "{}",
                        std::optional<std::string> to = "bob@example.org") {
    testing::NewItem item;
    item.to_addr = std::move(to);
    item.subject = "Your order";
    item.body = "Hello Bob,\n.it ships today.\n\nAlice\n";
    auto id = testing::insert_item(*data_, item);
    auto db = data_->lock_db();
    EXPECT_TRUE(db->run("UPDATE approvals SET meta_json = ?2 WHERE id = ?1", id, meta_json));
    return id;
  }

  // Approves and waits until the Sent copy is filed or given up.
  Result<approvals::ApprovalItem> approve(std::int64_t id, std::stop_token stop = {}) {
    auto item = approvals::decide_approval(*approvals_, id, DecideAction::kApprove, "app", stop);
    sender_->wait_for_filings();
    return item;
  }

  std::string column(std::int64_t id, std::string_view name) {
    return testing::item_column(*data_, id, name).value_or("<null>");
  }

  std::optional<std::string> sent_message_id(std::int64_t id) {
    auto db = data_->lock_db();
    auto st = db->prepare("SELECT message_id FROM sent WHERE approval_id = ?1");
    st->bind_all(id);
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->text(0);
  }

  // Every message of the folder, as the server gives it back.
  std::vector<std::string> folder_messages(std::uint16_t port, const std::string& folder) {
    MailAccount account;
    account.config.preset = "other";
    account.config.username = "alice";
    account.config.imap = {"127.0.0.1", port, Security::kPlain};
    account.secret = "alicepw";
    auto session = imap::open_imap_session(account);
    EXPECT_TRUE(session);
    if (!session) return {};
    auto& s = **session;
    std::vector<std::string> out;
    EXPECT_TRUE(s.examine(folder));
    auto fetched = s.uid_fetch("1:*", "(UID BODY.PEEK[])");
    if (fetched)
      for (auto& m : *fetched) out.push_back(m.body.value_or(""));
    s.logout().ok();
    return out;
  }

  // Lets the clock of the later tries pass each of them in turn, waiting for
  // the filings after each (of this sender and of `next`, a later start's).
  void pass_later_tries(EmailSender* next = nullptr) {
    for (auto wait : kLaterTries) {
      advance_filing_clock_for_testing(wait);
      sender_->wait_for_filings();
      if (next) next->wait_for_filings();
    }
  }

  std::vector<std::string> warn_lines() {
    std::vector<std::string> out;
    for (auto& line : testing::log_lines(*data_))
      if (line.starts_with("warn mail: ")) out.push_back(line);
    return out;
  }

  // A Sent copy that an earlier process kept and did not file: its item is
  // recorded "sent" and the copy waits in the data file.
  std::int64_t keep_copy_of_earlier_start(std::int64_t connection) {
    auto id = add_item();
    {
      auto db = data_->lock_db();
      EXPECT_TRUE(db->run("UPDATE approvals SET status = 'sent' WHERE id = ?1", id));
    }
    std::string message_id = "<kept-" + std::to_string(id) + "@example.com>";
    SentCopy copy{0, id, connection, message_id,
                  "From: alice@example.com\r\nTo: bob@example.org\r\nSubject: Your order\r\n"
                  "Message-ID: " +
                      message_id + "\r\n\r\nHello Bob\r\n"};
    EXPECT_TRUE(keep_sent_copy(*data_, copy));
    return id;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::MemorySecretStore> secrets_ =
      std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<store::DataState> data_;
  std::shared_ptr<approvals::ApprovalsState> approvals_;
  std::shared_ptr<EmailSender> sender_;
};

TEST_F(SenderWorld, ApprovedItemGoesOutOnceWithTheSameBytesInSent) {
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item(R"({"connectionId":null,"inReplyTo":"<q-1@example.org>","references":[]})");

  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");

  auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].envelope["mail_from"], "alice@example.com");
  EXPECT_EQ(mails[0].envelope["rcpt_tos"], Json::array({"bob@example.org"}));
  const std::string& bytes = mails[0].bytes;
  EXPECT_NE(bytes.find("Subject: Re: Your order\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\r\n.it ships today.\r\n"), std::string::npos) << bytes;

  auto sent = folder_messages(dovecot.port(), "Sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], bytes);

  auto message_id = sent_message_id(id);
  ASSERT_TRUE(message_id);
  EXPECT_NE(bytes.find("Message-ID: " + *message_id + "\r\n"), std::string::npos);
  EXPECT_TRUE(warn_lines().empty());
}

TEST_F(SenderWorld, CopyFiledByTheProviderIsNotFiledTwice) {
  ShortLimits limits([] {
    SendLimits l = ShortLimits::quick();
    l.recheck_wait = 2s;  // time for the "provider" below to file its copy
    return l;
  }());
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();

  // The provider: files whatever its SMTP server accepted, a moment later.
  std::atomic<bool> done = false;
  std::thread provider([&] {
    for (int i = 0; i < 500 && !done; ++i) {
      auto mails = smtp.messages();
      if (!mails.empty()) {
        dovecot.save("alice", "Sent", mails[0].bytes);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto item = approve(id);
  done = true;
  provider.join();
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
  EXPECT_TRUE(warn_lines().empty());
}

TEST_F(SenderWorld, NoSentFolderGetsOne) {
  ShortLimits limits;
  peers::DovecotOptions o;
  o.mailboxes = {};
  peers::DovecotPeer dovecot(o);
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();
  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_EQ(folder_messages(dovecot.port(), "Sent"),
            std::vector<std::string>{smtp.messages()[0].bytes});
}

TEST_F(SenderWorld, ACopyWhoseMailboxCannotBeReachedIsTriedLaterThenAtTheNextStart) {
  // The IMAP connection is cut before anything is said, as by a network that
  // is not up yet. The mail is sent all the same; its copy waits.
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::TcpRelay relay(dovecot.port());
  relay.set(peers::TcpRelay::Mode::kCut, "* OK");
  peers::SmtpPeer smtp;
  add_mailbox(relay.port(), smtp.port());

  // Up again before the last try of the session: filed then.
  auto first = add_item();
  auto item = approve(first);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_EQ(relay.accepted(), 1);
  EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);
  advance_filing_clock_for_testing(kLaterTries[0]);
  sender_->wait_for_filings();
  advance_filing_clock_for_testing(kLaterTries[1]);
  sender_->wait_for_filings();
  EXPECT_EQ(relay.accepted(), 3);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 0);
  relay.set(peers::TcpRelay::Mode::kPass);
  advance_filing_clock_for_testing(kLaterTries[2]);
  sender_->wait_for_filings();
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  EXPECT_TRUE(warn_lines().empty());

  // Down through every try of the session: kept for the next start, without
  // a word yet; down at that start too: given up, with the server's reason.
  relay.set(peers::TcpRelay::Mode::kCut, "* OK");
  auto second = add_item();
  ASSERT_TRUE(approve(second));
  pass_later_tries();
  EXPECT_EQ(relay.accepted(), 3 + 1 + 1 + kLaterTries.size());
  EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);
  EXPECT_TRUE(warn_lines().empty());
  EmailSender next(data_);
  next.file_kept_copies();
  next.wait_for_filings();
  EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);
  pass_later_tries(&next);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  auto warns = warn_lines();
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("warn mail: #" + std::to_string(second) +
                                   ": sent, but no copy was put in Sent: Could not reach"))
      << warns[0];
  EXPECT_EQ(smtp.messages().size(), 2u);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
}

// What a keychain gives that did not answer in its time (store::Keychain).
const std::string kKeychainStalled(store::kKeychainNotAnswered);

TEST_F(SenderWorld, KeptCopiesWaitForTheirMailboxToOpenAndAreFiledOnceItDoes) {
  // Copies an earlier process kept, at a start where their mailbox cannot be
  // opened or signed in to yet: none is given up, none gets a line, and each
  // is filed at the first later try after the cause went away. Whatever the
  // cause: the rule goes by whether the mailbox is still there, not by a list.
  ShortLimits limits;
  peers::trust_test_ca();
  peers::DovecotPeer dovecot({.xoauth2 = true});
  peers::MicrosoftIdentityPeer identity;
  identity.on_access_token([&](const std::string& token, const std::string& email) {
    dovecot.accept_token(token, email);
  });
  identity.add_refresh_token("rt-seed", "alice@example.com");
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", identity.client_id()));
  ASSERT_TRUE(store::set_setting(*data_, "ms.authority", identity.authority()));
  std::int64_t password = add_mailbox(dovecot.port(), 1);
  MailConfig c;
  c.preset = "outlook";
  c.email = c.username = "alice@example.com";
  c.imap = {"127.0.0.1", dovecot.port(), Security::kPlain};
  c.smtp = {"127.0.0.1", 1, Security::kPlain};
  c.auth = MailAuth::kMicrosoft;
  auto microsoft =
      store::add_connection(*data_, "mail", c.email, write_mail_config(c), std::string("rt-seed"));
  ASSERT_TRUE(microsoft) << microsoft.error();

  auto set_authority = [&](std::string authority) {
    ASSERT_TRUE(store::set_setting(*data_, "ms.authority", authority));
  };
  auto token_answer = [&](std::optional<peers::PeerResponse> answer) {
    return [&identity, answer] { identity.set_token_answer(answer); };
  };
  peers::PeerResponse no_network;
  no_network.drop = true;
  // How many messages the Sent folder of the mailbox's user holds.
  dovecot.accept_token("test-look", "alice@example.com");
  auto in_sent = [&](std::int64_t mailbox) {
    Server imap{"127.0.0.1", dovecot.port(), Security::kPlain};
    auto session =
        mailbox == password
            ? imap::imap_connect(imap, "alice", "alicepw", MailAuth::kPassword)
            : imap::imap_connect(imap, "alice@example.com", "test-look", MailAuth::kMicrosoft);
    if (!session) return -1;
    auto status = (*session)->examine("Sent");
    (*session)->logout().ok();
    return status ? static_cast<int>(status->exists) : -1;
  };
  struct Case {
    std::string_view name;
    std::int64_t mailbox;
    std::function<void()> cause, gone;
  };
  const Case cases[] = {
      {"the keychain stalled at start", password, [&] { secrets_->fail_get = kKeychainStalled; },
       [&] { secrets_->fail_get.clear(); }},
      {"the keychain has no entry yet", password,
       [&] { secrets_->delete_secret(store::connection_entry(password)).ok(); },
       [&] { secrets_->set_secret(store::connection_entry(password), "alicepw").ok(); }},
      {"the IMAP server refuses the sign-in for now", password,
       [&] { secrets_->set_secret(store::connection_entry(password), "old-pw").ok(); },
       [&] { secrets_->set_secret(store::connection_entry(password), "alicepw").ok(); }},
      {"the token endpoint refuses for now", *microsoft,
       token_answer(peers::microsoft_error(503, "temporarily_unavailable",
                                           "AADSTS50196: The server is busy.")),
       token_answer(std::nullopt)},
      {"no network on the way to Microsoft", *microsoft, token_answer(no_network),
       token_answer(std::nullopt)},
      {"Microsoft takes the refresh token back for now", *microsoft,
       token_answer(peers::microsoft_error(400, "invalid_grant", "AADSTS70008: expired.")),
       token_answer(std::nullopt)},
      // Not among the causes seen: the token endpoint's TLS handshake fails.
      {"a secure connection to Microsoft fails", *microsoft,
       [&] { set_authority("https" + identity.authority().substr(4)); },
       [&] { set_authority(identity.authority()); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int before = in_sent(k.mailbox);
    ASSERT_GE(before, 0);
    auto id = keep_copy_of_earlier_start(k.mailbox);
    k.cause();
    EmailSender next(data_);
    next.file_kept_copies();
    next.wait_for_filings();
    EXPECT_EQ(in_sent(k.mailbox), before);
    EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);
    k.gone();
    advance_filing_clock_for_testing(kLaterTries[0]);
    next.wait_for_filings();
    EXPECT_EQ(in_sent(k.mailbox), before + 1);
    EXPECT_TRUE(kept_sent_copies(*data_).empty());
    EXPECT_EQ(column(id, "status"), "sent");
    EXPECT_EQ(warn_lines(), std::vector<std::string>{});
  }
}

TEST_F(SenderWorld, AKeptCopyIsGivenUpAtOnceOnlyWhenItsMailboxIsGone) {
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  struct Case {
    std::string_view name;
    std::function<void(std::int64_t mailbox)> change;
    std::string want_line;  // after "#<item>: sent, but no copy was put in Sent: "; empty: filed
  };
  const Case cases[] = {
      {"its mailbox opens", [](std::int64_t) {}, ""},
      {"its mailbox was removed meanwhile",
       [&](std::int64_t mailbox) { ASSERT_TRUE(store::remove_connection(*data_, mailbox)); },
       "mailbox #{} is not connected any more"},
      {"its settings cannot be read",
       [&](std::int64_t mailbox) {
         auto db = data_->lock_db();
         ASSERT_TRUE(db->run("UPDATE connections SET config_json = '{}' WHERE id = ?1", mailbox));
       },
       "the saved mailbox settings are damaged (missing field `preset`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mailbox = add_mailbox(dovecot.port(), 1);
    int in_sent = dovecot.count("alice", "Sent");
    auto id = keep_copy_of_earlier_start(mailbox);
    c.change(mailbox);
    EmailSender next(data_);
    next.file_kept_copies();
    next.wait_for_filings();  // no later try is let through
    EXPECT_TRUE(kept_sent_copies(*data_).empty());
    EXPECT_EQ(column(id, "status"), "sent");
    auto warns = warn_lines();
    if (c.want_line.empty()) {
      EXPECT_EQ(dovecot.count("alice", "Sent"), in_sent + 1);
      EXPECT_EQ(warns, std::vector<std::string>{});
    } else {
      EXPECT_EQ(dovecot.count("alice", "Sent"), in_sent);
      ASSERT_FALSE(warns.empty());
      EXPECT_EQ(warns.back(), "warn mail: #" + std::to_string(id) +
                                  ": sent, but no copy was put in Sent: " +
                                  util::format_text(c.want_line, {std::to_string(mailbox)}));
    }
  }
}

TEST_F(SenderWorld, AKeychainThatNeverAnswersEndsTheCopyWithALineThatNamesIt) {
  // Stalled through every try of the start after the one that kept it.
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  auto mailbox = add_mailbox(dovecot.port(), 1);
  auto id = keep_copy_of_earlier_start(mailbox);
  secrets_->fail_get = kKeychainStalled;
  EmailSender next(data_);
  next.file_kept_copies();
  next.wait_for_filings();
  pass_later_tries(&next);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  EXPECT_EQ(warn_lines(), std::vector<std::string>{
                              "warn mail: #" + std::to_string(id) +
                              ": sent, but no copy was put in Sent: Your computer's keychain "
                              "has not answered yet."});
  EXPECT_EQ(dovecot.count("alice", "Sent"), 0);
}

// The real keychain, given a short time only while the test says so: long
// enough otherwise for a machine with every core busy.
class HurriedKeychain : public store::SecretStore {
 public:
  explicit HurriedKeychain(const std::string& service)
      : patient_(service, std::chrono::seconds(60)), hurried_(service, 300ms) {}
  std::atomic<bool> hurry = false;

 private:
  store::SecretStore& now() { return hurry ? hurried_ : patient_; }
  Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    return now().set_secret(entry, secret);
  }
  Result<std::optional<std::string>> read_secret(std::string_view entry) override {
    return now().get_secret(entry);
  }
  Result<void> remove_secret(std::string_view entry) override { return now().delete_secret(entry); }

  store::Keychain patient_, hurried_;
};

class SenderWorldOnTheKeychain : public SenderWorld {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data(dir_.path(), keychain_);
    sender_ = std::make_shared<EmailSender>(data_);
    approvals_ = std::make_shared<approvals::ApprovalsState>(
        data_, std::map<std::string, std::string, std::less<>>{});
    approvals_->register_sender("email", sender_);
  }
  std::shared_ptr<HurriedKeychain> keychain_ =
      std::make_shared<HurriedKeychain>(testing::unique_keychain_service());
};

// An installed, unlocked keychain that does not answer for a while is not a
// missing one: the approved email stays pending with a word that the keychain
// has not answered yet, not the advice to install a keyring, and goes out
// when it is approved again once the keychain answers.
TEST_F(SenderWorldOnTheKeychain, AnItemApprovedWhileTheKeychainDoesNotAnswerSaysSoNotInstall) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "stops the keychain: runs in an entry with a keyring of its own";

  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  auto mailbox = add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item(R"({"connectionId":)" + std::to_string(mailbox) + "}");
  {
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    keychain_->hurry = true;
    auto item = approve(id);
    keychain_->hurry = false;
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), store::kKeychainNotAnswered);
    EXPECT_EQ(column(id, "error"), store::kKeychainNotAnswered);
    EXPECT_EQ(column(id, "status"), "pending");
  }
  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(column(id, "status"), "sent");
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
}

// A keychain that, once armed, stands still at its next store: the store is
// not answered in time, nothing is answered until the test lets it answer,
// and the keychain then has kept the secret or not.
class LateKeychain : public testing::MemorySecretStore {
 public:
  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  void answer(bool kept) {
    std::pair<std::string, std::string> parked;
    {
      std::lock_guard lock(mu_);
      silent_ = false;
      parked = std::exchange(parked_, {});
    }
    if (kept) {
      ASSERT_TRUE(MemorySecretStore::store_secret(parked.first, parked.second));
    }
  }

 private:
  Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    {
      std::lock_guard lock(mu_);
      if (armed_) {
        armed_ = false;
        silent_ = true;
        parked_ = {std::string(entry), std::string(secret)};
      }
      if (silent_) return fail(std::string(store::kKeychainNotAnswered));
    }
    return MemorySecretStore::store_secret(entry, secret);
  }
  Result<std::optional<std::string>> read_secret(std::string_view entry) override {
    {
      std::lock_guard lock(mu_);
      if (silent_) return fail(std::string(store::kKeychainNotAnswered));
    }
    return MemorySecretStore::read_secret(entry);
  }

  std::mutex mu_;
  bool armed_ = false, silent_ = false;
  std::pair<std::string, std::string> parked_;
};

class SenderWorldWithALateKeychain : public SenderWorld {
 protected:
  SenderWorldWithALateKeychain() { secrets_ = late_; }
  std::shared_ptr<LateKeychain> late_ = std::make_shared<LateKeychain>();
};

// Microsoft hands out a new refresh token while the email is approved, and
// the keychain takes it only after the time-out. The approval says that the
// keychain has not answered yet, with no advice to install a keyring and
// nothing sent; once the keychain answers, the mailbox opens with the token
// it kept.
TEST_F(SenderWorldWithALateKeychain, ATokenStoredAfterTheTimeOutIsNotARefusal) {
  ShortLimits limits;
  peers::trust_test_ca();
  peers::DovecotPeer dovecot({.xoauth2 = true});
  peers::SmtpPeer smtp;
  peers::MicrosoftIdentityPeer identity;
  identity.on_access_token([&](const std::string& token, const std::string& email) {
    dovecot.accept_token(token, email);
  });
  identity.add_refresh_token("rt-seed", "alice@example.com");
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", identity.client_id()));
  ASSERT_TRUE(store::set_setting(*data_, "ms.authority", identity.authority()));
  MailConfig c;
  c.preset = "outlook";
  c.email = c.username = "alice@example.com";
  c.imap = {"127.0.0.1", dovecot.port(), Security::kPlain};
  c.smtp = {"127.0.0.1", smtp.port(), Security::kPlain};
  c.auth = MailAuth::kMicrosoft;
  auto mailbox =
      store::add_connection(*data_, "mail", c.email, write_mail_config(c), std::string("rt-seed"));
  ASSERT_TRUE(mailbox) << mailbox.error();
  auto id = add_item(R"({"connectionId":)" + std::to_string(*mailbox) + "}");

  late_->arm();
  auto item = approve(id);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), store::kKeychainNotAnswered);
  EXPECT_EQ(column(id, "status"), "pending");
  EXPECT_EQ(smtp.connections(), 0);

  late_->answer(true);
  auto held = store::read_connection_secret(*data_, *mailbox);
  ASSERT_TRUE(held && *held);
  EXPECT_NE(**held, "rt-seed");
  auto opened = open_mail_account(*data_, *mailbox);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(identity.problems().empty());
}

TEST_F(SenderWorld, ManyMailsAtOnceFileTheirCopiesThroughOneSessionUnderAConnectionLimit) {
  // The provider lets an account have two sessions, and the owner's own mail
  // program holds one of them.
  ShortLimits limits;
  peers::DovecotPeer dovecot({.max_connections = 2});
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  MailAccount own;
  own.config.preset = "other";
  own.config.username = "alice";
  own.config.imap = {"127.0.0.1", dovecot.port(), Security::kPlain};
  own.secret = "alicepw";
  auto own_program = imap::open_imap_session(own);
  ASSERT_TRUE(own_program) << mail_error_text(own_program.error());

  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add_item());
  std::vector<std::thread> deciders;
  for (auto id : ids) {
    deciders.emplace_back([&, id] {
      auto item = approvals::decide_approval(*approvals_, id, DecideAction::kApprove, "app");
      EXPECT_TRUE(item) << item.error();
    });
  }
  for (auto& t : deciders) t.join();
  sender_->wait_for_filings();
  for (auto id : ids) EXPECT_EQ(column(id, "status"), "sent");
  EXPECT_EQ(smtp.messages().size(), 5u);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 5);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  EXPECT_TRUE(warn_lines().empty());

  // Another of the owner's programs takes the last session: the copy waits
  // for a later try, not a word about the password, and goes once one is free.
  auto other_program = imap::open_imap_session(own);
  ASSERT_TRUE(other_program) << mail_error_text(other_program.error());
  auto waiting = add_item();
  ASSERT_TRUE(approve(waiting));
  EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);
  EXPECT_TRUE(warn_lines().empty());
  (*other_program)->logout().ok();
  advance_filing_clock_for_testing(kLaterTries[0]);
  sender_->wait_for_filings();
  EXPECT_EQ(dovecot.count("alice", "Sent"), 6);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());

  // Full through this session and the next start: given up with what the
  // server said, which is not the sign-in refusal.
  other_program = imap::open_imap_session(own);
  ASSERT_TRUE(other_program) << mail_error_text(other_program.error());
  auto given_up = add_item();
  ASSERT_TRUE(approve(given_up));
  pass_later_tries();
  EmailSender next(data_);
  next.file_kept_copies();
  next.wait_for_filings();
  pass_later_tries(&next);
  auto warns = warn_lines();
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("warn mail: #" + std::to_string(given_up) +
                                   ": sent, but no copy was put in Sent: The mail server said: "))
      << warns[0];
  EXPECT_NE(warns[0].find("Maximum number of connections"), std::string::npos) << warns[0];
  for (const auto& line : testing::log_lines(*data_))
    EXPECT_EQ(line.find("app password"), std::string::npos) << line;
  (*own_program)->logout().ok();
  (*other_program)->logout().ok();
}

TEST_F(SenderWorld, ServerStallingAfterAcceptingDataStillSent) {
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  smtp.set_control({{"stall", "quit"}});
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();
  auto start = std::chrono::steady_clock::now();
  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
}

TEST_F(SenderWorld, ImapStallingAtLogoutDoesNotHoldTheItem) {
  // An IMAP server that files the copy and then never answers LOGOUT: the
  // item must still end "sent", soon.
  ShortLimits limits;
  peers::LinePeer imap([](peers::LineConn& conn) {
    conn.write("* OK ready\r\n");
    while (auto line = conn.read_line(20s)) {
      std::string tag = line->substr(0, line->find(' '));
      std::string rest = line->substr(tag.size() + 1);
      if (rest.starts_with("LIST")) {
        conn.write("* LIST (\\Sent) \"/\" Sent\r\n" + tag + " OK\r\n");
      } else if (rest.starts_with("EXAMINE")) {
        conn.write("* 0 EXISTS\r\n" + tag + " OK [READ-ONLY]\r\n");
      } else if (rest.starts_with("UID SEARCH")) {
        conn.write("* SEARCH\r\n" + tag + " OK\r\n");
      } else if (rest.starts_with("APPEND")) {
        auto open = rest.rfind('{');
        std::size_t n = std::stoul(rest.substr(open + 1));
        conn.write("+ go on\r\n");
        conn.read_bytes(n);
        conn.read_line();
        conn.write(tag + " OK appended\r\n");
      } else if (rest.starts_with("LOGOUT")) {
        conn.wait_closed(60s);
        return;
      } else {
        conn.write(tag + " OK\r\n");
      }
    }
  });
  peers::SmtpPeer smtp;
  add_mailbox(imap.port(), smtp.port());
  auto id = add_item();
  auto start = std::chrono::steady_clock::now();
  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  bool appended = false;
  for (const auto& line : imap.lines()) appended |= line.find("APPEND") != std::string::npos;
  EXPECT_TRUE(appended);
  EXPECT_TRUE(warn_lines().empty());
}

// The hand-over mark stays only with the "may already have reached" warning:
// it keeps the phone from approving the item again, which a mail the server
// refused must still allow.
TEST_F(SenderWorld, FailuresBeforeTheHandOverPutTheItemBack) {
  struct Case {
    std::string_view name;
    Json control;
    std::string want_error;
    bool want_mark = false;
  };
  const Case cases[] = {
      {"recipient refused",
       {{"rcpt", "550 5.1.1 No such user"}},
       "The mail server said: 550 5.1.1 No such user"},
      {"server silent at the sign-in",
       {{"stall", "auth"}},
       "The mail server did not answer in time, before the mail to bob@example.org was handed "
       "over, so nothing was sent."},
      {"server silent before the message",
       {{"stall", "mail"}},
       "The mail server did not answer in time, before the mail to bob@example.org was handed "
       "over, so nothing was sent."},
      {"message refused once the server read it",
       {{"data", "554 5.7.1 Message rejected"}},
       "The mail server said: 554 5.7.1 Message rejected"},
      {"server silent after it stored the message, before its answer",
       {{"stall", "answer"}},
       "The connection to the mail server broke after the mail to bob@example.org was handed "
       "over and before the server confirmed it, so it may already have reached the recipient. "
       "Check with them before approving it again.",
       true},
      {"connection cut after the message, before its answer",
       {{"drop", "data"}},
       "The connection to the mail server broke after the mail to bob@example.org was handed "
       "over and before the server confirmed it, so it may already have reached the recipient. "
       "Check with them before approving it again.",
       true},
  };
  ShortLimits limits([] {
    SendLimits l = ShortLimits::quick();
    l.send = 1500ms;
    return l;
  }());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::SmtpPeer smtp;
    smtp.set_control(c.control);
    auto conn = add_mailbox(1, smtp.port());
    auto id = add_item(R"({"connectionId":)" + std::to_string(conn) + "}");
    auto item = approve(id);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), c.want_error);
    EXPECT_EQ(column(id, "status"), "pending");
    EXPECT_EQ(column(id, "error"), c.want_error);
    EXPECT_EQ(column(id, "handover_at") != "<null>", c.want_mark);
  }
  // Nothing was accepted, so no copy is kept for a later filing.
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
}

TEST_F(SenderWorld, ASendThatEndsWhileTheMessageIsWrittenSaysNothingWasSent) {
  // A server that answers DATA and then reads nothing more: a message larger
  // than the connection's buffers cannot be written whole before the time
  // runs out. The server never saw its end, so it cannot deliver it.
  std::atomic<bool> done{false};
  peers::LinePeer server([&done](peers::LineConn& conn) {
    conn.write("220 ready\r\n");
    while (auto line = conn.read_line(20s)) {
      if (line->starts_with("EHLO")) {
        conn.write("250-hello\r\n250 AUTH PLAIN LOGIN\r\n");
      } else if (line->starts_with("AUTH")) {
        conn.write("235 ok\r\n");
      } else if (line->starts_with("DATA")) {
        conn.write("354 go on\r\n");
        // Reads nothing more, so that the connection's buffers fill.
        for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(10ms);
        return;
      } else {
        conn.write("250 ok\r\n");
      }
    }
  });
  ShortLimits limits([] {
    SendLimits l = ShortLimits::quick();
    l.send = 3s;
    return l;
  }());
  add_mailbox(1, server.port());
  auto id = add_item();
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->run("UPDATE approvals SET body = ?2 WHERE id = ?1", id,
                        std::string(24 << 20, 'a') + "\n"));
  }
  auto item = approve(id);
  ASSERT_FALSE(item);
  const std::string want =
      "The connection to the mail server ended before the whole mail to bob@example.org was "
      "handed over, so nothing was sent.";
  EXPECT_EQ(item.error(), want);
  EXPECT_EQ(column(id, "status"), "pending");
  EXPECT_EQ(column(id, "error"), want);
  EXPECT_EQ(column(id, "handover_at"), "<null>") << "the mail cannot have arrived";
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  done = true;
}

TEST_F(SenderWorld, StopRequestIsHandledLikeTheTimeLimit) {
  // Quitting the program or a run's time limit during a send: before the
  // message was handed over the item goes back with the send's time-out
  // text, which says that nothing was sent; once the server took it, the
  // item is sent.
  struct Case {
    std::string_view name;
    std::string stall;
    bool after_hand_over;  // stop once the server has the message
    std::string want_status;
    std::string want_error;
  };
  const Case cases[] = {
      {"while signing in", "auth", false, "pending",
       "The mail server did not answer in time, before the mail to bob@example.org was handed "
       "over, so nothing was sent."},
      {"after the whole message, before its answer", "answer", true, "pending",
       "The connection to the mail server broke after the mail to bob@example.org was handed "
       "over and before the server confirmed it, so it may already have reached the recipient. "
       "Check with them before approving it again."},
      {"after the server took the message", "quit", true, "sent", "<null>"},
  };
  ShortLimits limits([] {
    SendLimits l = ShortLimits::quick();
    l.send = 60s;
    l.quit = 60s;
    return l;
  }());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::SmtpPeer smtp;
    smtp.set_control({{"stall", c.stall}});
    auto conn = add_mailbox(1, smtp.port());
    auto id = add_item(R"({"connectionId":)" + std::to_string(conn) + "}");
    std::stop_source stop;
    std::thread stopper([&] {
      for (int i = 0; i < 1000 && c.after_hand_over && smtp.messages().empty(); ++i)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    auto item = approve(id, stop.get_token());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(column(id, "status"), c.want_status);
    EXPECT_EQ(column(id, "error"), c.want_error);
  }
}

TEST_F(SenderWorld, RefusalsBeforeAnythingIsSent) {
  ShortLimits limits;
  peers::SmtpPeer smtp;
  {
    auto id = add_item();
    auto item = approve(id);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), "No mailbox is connected yet. Add one under Your mail.");
  }
  add_mailbox(1, smtp.port());
  struct Case {
    std::string_view name;
    std::string meta;
    std::optional<std::string> to;
    std::string want;
  };
  const Case cases[] = {
      {"no recipient", "{}", std::nullopt, "this item has no recipient"},
      {"two recipients", "{}", "a@example.org, b@example.org",
       "'a@example.org, b@example.org' is not a single valid email address"},
      {"a mailbox that is gone", R"({"connectionId":99})", "bob@example.org",
       "mailbox #99 is not connected any more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = add_item(c.meta, c.to);
    auto item = approve(id);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), c.want);
    EXPECT_EQ(column(id, "status"), "pending");
  }
  EXPECT_EQ(smtp.connections(), 0);
}

TEST_F(SenderWorld, NoThreadForTheFilingStillRecordsAndKeepsTheCopy) {
  // No thread can be had for QUIT or the filing: the mail the server took is
  // recorded at once all the same, and its copy waits, kept, until a thread
  // can be had (the next mail from the mailbox, or the next start).
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();
  refuse_filing_tasks_for_testing(true);
  Result<approvals::ApprovalItem> item = fail(std::string("not run"));
  EXPECT_NO_THROW(item = approve(id));
  refuse_filing_tasks_for_testing(false);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(column(id, "status"), "sent");
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(dovecot.count("alice", "Sent"), 0);
  EXPECT_EQ(kept_sent_copies(*data_).size(), 1u);

  ASSERT_TRUE(approve(add_item()));
  EXPECT_EQ(dovecot.count("alice", "Sent"), 2);
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  EXPECT_TRUE(warn_lines().empty());
}

// The keychain service of the process below: its secrets outlive it, as the
// program's do, so that a next start on the same folder can open the mailbox.
std::string keychain_service_of(const std::filesystem::path& dir) {
  return "tamsolix-test-sender." + dir.filename().string();
}

// What SenderChild does besides approving its item.
//   "marked before": the item comes back from an earlier try whose message
//     had begun to go out, and so still carries that try's hand-over mark
//     (going back to pending keeps it);
//   "filed before the record": the Sent copy is filed, and its task done,
//     before the decision path records the send, which it then never does
//     (the file "filed" in the data folder says when that point is reached).
inline constexpr std::string_view kPlainApproval = "plain";
inline constexpr std::string_view kMarkedBefore = "marked before";
inline constexpr std::string_view kFiledBeforeTheRecord = "filed before the record";

// The program as a separate process that can be killed: a fresh hub and
// sender on the same data folder, approving one item with the real limits.
// The process is this test program started again (SenderChild below).
class SenderProcess {
 public:
  SenderProcess(const std::filesystem::path& dir, std::uint16_t imap_port, std::uint16_t smtp_port,
                std::string_view how = kPlainApproval)
      : pid_(testing::start_test_child("SenderChild.ApprovesOneItemUntilKilled",
                                       {dir.string(), std::to_string(imap_port),
                                        std::to_string(smtp_port), std::string(how)})) {}
  ~SenderProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // How the process ended.
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The email sender, holding its answer back until the Sent copy is filed,
// and then for good, so that the send is never recorded.
class FilesBeforeTheRecord : public approvals::Sender {
 public:
  FilesBeforeTheRecord(std::shared_ptr<store::DataState> data, std::filesystem::path dir)
      : sender_(std::move(data)), dir_(std::move(dir)) {}
  Result<std::optional<std::string>> send(const approvals::ApprovalItem& item,
                                          std::stop_token stop) override {
    auto sent = sender_.send(item, stop);
    sender_.wait_for_filings();
    std::ofstream(dir_ / "filed") << "filed";
    ::pause();  // until killed
    return sent;
  }

 private:
  EmailSender sender_;
  std::filesystem::path dir_;
};

TEST(SenderChild, ApprovesOneItemUntilKilled) {
  auto args = testing::test_child_args("SenderChild.ApprovesOneItemUntilKilled");
  if (!args || args->size() != 4) GTEST_SKIP() << "runs only as the process of SenderProcess";
  std::filesystem::path dir = (*args)[0];
  const std::string& how = (*args)[3];
  auto port = [](const std::string& text) { return static_cast<std::uint16_t>(std::stoi(text)); };
  auto data =
      testing::open_test_data(dir, std::make_shared<store::Keychain>(keychain_service_of(dir)));
  approvals::ApprovalsState hub(data, {});
  if (how == kFiledBeforeTheRecord) {
    hub.register_sender("email", std::make_shared<FilesBeforeTheRecord>(data, dir));
  } else {
    hub.register_sender("email", std::make_shared<EmailSender>(data));
  }
  MailConfig c;
  c.preset = "other";
  c.email = "alice@example.com";
  c.username = "alice";
  c.imap = {"127.0.0.1", port((*args)[1]), Security::kPlain};
  c.smtp = {"127.0.0.1", port((*args)[2]), Security::kPlain};
  auto conn =
      store::add_connection(*data, "mail", c.email, write_mail_config(c), std::string("alicepw"));
  testing::NewItem item;
  item.to_addr = "bob@example.org";
  item.subject = "Your order";
  item.body = "Hello Bob\n";
  testing::insert_item(*data, item);
  if (how == kMarkedBefore) {
    auto db = data->lock_db();
    db->run("UPDATE approvals SET handover_at = '2026-12-01T10:00:00.000Z' WHERE id = 1").ok();
  }
  if (conn) approvals::decide_approval(hub, 1, DecideAction::kApprove, "app").ok();
  ::pause();  // until killed: the Sent copy may still be on its way
}

// Polls `done` every 10 ms for at most 60 s.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Waits until the SMTP server has received a command starting with `verb`.
bool server_got(peers::SmtpPeer& smtp, std::string_view verb) {
  return eventually([&] {
    for (const auto& command : smtp.commands())
      if (command.starts_with(verb)) return true;
    return false;
  });
}

// A data folder for a SenderProcess, opened as its next start would, and the
// servers it sends through; the SMTP server stalls at `stall`.
struct ProcessWorld {
  explicit ProcessWorld(const std::string& stall) { smtp.set_control({{"stall", stall}}); }
  testing::TempDir dir;
  std::shared_ptr<store::DataState> data = testing::open_test_data(
      dir.path(), std::make_shared<store::Keychain>(keychain_service_of(dir.path())));
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
};

TEST_F(SenderWorld, ANormalSendLeavesNothingForTheNextStart) {
  ShortLimits limits;
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();
  ASSERT_TRUE(approve(id));
  EXPECT_TRUE(kept_sent_copies(*data_).empty());
  // The next start.
  EmailSender next(data_);
  next.file_kept_copies();
  next.wait_for_filings();
  EXPECT_EQ(dovecot.count("alice", "Sent"), 1);
  EXPECT_TRUE(warn_lines().empty());
}

TEST_F(SenderWorld, KilledBeforeTheCopyWasFiledTheNextStartFilesIt) {
  // QUIT stalls the filing task (10 s) before it files anything; the process
  // dies in that time. The copy is filed at the next start, once, or the
  // item gets the warn line when that fails too.
  struct Case {
    std::string_view name;
    bool imap_up;
    bool already_in_sent;  // the first process filed it and died before it could note that
    int want_in_sent;
    std::string want_warn;
  };
  const Case cases[] = {
      {"filed at the next start", true, false, 1, ""},
      {"already filed: not filed twice", true, true, 1, ""},
      {"the next start cannot file it either", false, false, 0,
       "warn mail: #1: sent, but no copy was put in Sent: Could not reach"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessWorld w("quit");
    auto& [dir, data, dovecot, smtp] = w;
    std::uint16_t imap_port = c.imap_up ? dovecot.port() : [] {
      peers::SmtpPeer gone;  // a port that was just free and is closed again
      return gone.port();
    }();
    SenderProcess program(dir.path(), imap_port, smtp.port());
    ASSERT_TRUE(server_got(smtp, "QUIT"));
    // QUIT goes out on a task of its own, which may start before the answer is recorded.
    ASSERT_TRUE(eventually([&] { return testing::item_column(*data, 1, "status") == "sent"; }));
    program.signal(SIGKILL);
    program.wait();
    EXPECT_EQ(testing::item_column(*data, 1, "status"), "sent");
    ASSERT_EQ(kept_sent_copies(*data).size(), 1u);
    ASSERT_EQ(smtp.messages().size(), 1u);
    if (c.already_in_sent) dovecot.save("alice", "Sent", smtp.messages()[0].bytes);

    ShortLimits limits;
    approvals::reset_interrupted_sends(*data);
    EmailSender next(data);
    next.file_kept_copies();
    next.wait_for_filings();
    for (auto wait : kLaterTries) {
      advance_filing_clock_for_testing(wait);
      next.wait_for_filings();
    }
    EXPECT_EQ(testing::item_column(*data, 1, "status"), "sent");
    EXPECT_TRUE(kept_sent_copies(*data).empty());
    if (c.imap_up) {
      EXPECT_EQ(folder_messages(dovecot.port(), "Sent"),
                std::vector<std::string>(c.want_in_sent, smtp.messages()[0].bytes));
    }
    std::vector<std::string> warns;
    for (auto& line : testing::log_lines(*data))
      if (line.starts_with("warn mail: ")) warns.push_back(line);
    if (c.want_warn.empty()) {
      EXPECT_TRUE(warns.empty());
    } else {
      ASSERT_EQ(warns.size(), 1u);
      EXPECT_TRUE(warns[0].starts_with(c.want_warn)) << warns[0];
    }
  }
}

TEST_F(SenderWorld, KilledDuringTheSendTheRestartSaysWhetherTheMailMayHaveArrived) {
  // The server holds its answer at one step; the process dies there. Only
  // once the message began to go out may the mail have reached anyone; no
  // copy of it is in Sent either way, so the owner is sent to the recipient.
  // Once the server took it, its kept Sent copy says so, even when the filing
  // finished before the send was recorded (as it does at a provider that
  // files relayed mail itself, found at the first look): the item is sent,
  // and approving it again cannot send it twice.
  const std::string nothing_sent =
      "Tamsolix stopped before this mail was handed to the mail server; nothing was sent.";
  const std::string may_have_arrived =
      "Tamsolix stopped while sending this mail to bob@example.org; it may already have "
      "reached them. Check with them before approving it again.";
  struct Case {
    std::string_view name;
    std::string stall;
    std::string_view how;
    std::size_t want_messages;
    std::string want_status, want_error;
  };
  const Case cases[] = {
      {"before signing in", "auth", kPlainApproval, 0, "pending", nothing_sent},
      {"before the message", "mail", kPlainApproval, 0, "pending", nothing_sent},
      {"before the message of an item handed over once before", "mail", kMarkedBefore, 0, "pending",
       nothing_sent},
      {"after the server stored the message, before its answer", "answer", kPlainApproval, 1,
       "pending", may_have_arrived},
      {"after its copy was filed, before the send was recorded", "", kFiledBeforeTheRecord, 1,
       "sent", "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessWorld w(c.stall);
    auto& [dir, data, dovecot, smtp] = w;
    SenderProcess program(dir.path(), dovecot.port(), smtp.port(), c.how);
    if (c.how == kFiledBeforeTheRecord) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "filed"); }));
    } else {
      std::string step = c.stall == "answer" ? "DATA" : c.stall == "auth" ? "AUTH" : "MAIL";
      ASSERT_TRUE(server_got(smtp, step));
    }
    if (c.want_messages) {
      ASSERT_TRUE(eventually([&] { return smtp.messages().size() == 1; }));
    }
    program.signal(SIGKILL);
    program.wait();
    EXPECT_EQ(testing::item_column(*data, 1, "status"), "sending");

    // The next start.
    ShortLimits limits;
    approvals::reset_interrupted_sends(*data);
    EmailSender next(data);
    next.file_kept_copies();
    next.wait_for_filings();
    EXPECT_EQ(testing::item_column(*data, 1, "status").value_or("<null>"), c.want_status);
    EXPECT_EQ(testing::item_column(*data, 1, "error").value_or("<null>"), c.want_error);
    EXPECT_EQ(smtp.messages().size(), c.want_messages);
    EXPECT_TRUE(kept_sent_copies(*data).empty());
    EXPECT_EQ(dovecot.count("alice", "Sent"), c.how == kFiledBeforeTheRecord ? 1 : 0);
  }
}

TEST_F(SenderWorld, KilledWhileFilingTheCopyTheItemIsAlreadySent) {
  // An IMAP server that accepts and never greets holds the filing for its
  // full minute; the process dies in that minute.
  peers::SmtpPeer smtp;
  peers::LinePeer imap([](peers::LineConn& conn) { conn.wait_closed(120s); });
  SenderProcess program(dir_.path(), imap.port(), smtp.port());
  ASSERT_TRUE(eventually([&] { return imap.accepted() > 0; }));
  // The filing task may connect before the answer is recorded.
  ASSERT_TRUE(eventually([&] { return column(1, "status") == "sent"; }));
  program.signal(SIGKILL);
  program.wait();
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(column(1, "status"), "sent");
  EXPECT_TRUE(sent_message_id(1));
}

TEST_F(SenderWorld, SigtermWhileTheServerTakesTheMessageWaitsForItsAnswer) {
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  smtp.set_control({{"data_delay", 2}});
  SenderProcess program(dir_.path(), dovecot.port(), smtp.port());
  ASSERT_TRUE(server_got(smtp, "DATA"));
  program.signal(SIGTERM);
  int status = program.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_EQ(column(1, "status"), "sent");
}

TEST_F(SenderWorld, QuittingWaitsForTheAnswerToTheMessage) {
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  smtp.set_control({{"data_delay", 2}});
  add_mailbox(dovecot.port(), smtp.port());
  auto id = add_item();
  std::thread decision([&] { approve(id).ok(); });
  ASSERT_TRUE(server_got(smtp, "DATA"));
  EXPECT_TRUE(approvals::wait_for_committed_sends());
  EXPECT_EQ(column(id, "status"), "sent");
  decision.join();
}

}  // namespace
}  // namespace tamsolix::mail
