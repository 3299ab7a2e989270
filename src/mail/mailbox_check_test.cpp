/*
 * Runs the mailbox test against local peers: Dovecot and an SMTP peer for the ordinary cases, and
 * a scripted line server for a refusal Dovecot can't be made to give. Besides the result, the
 * tests look at what the servers saw, where the number of SMTP connections tells whether the
 * second half was reached. account() gives a sign-in that both peers accept by default, and a
 * refusal is made by changing the password on one side.
 */
#include "mail/mailbox_check.h"

#include <gtest/gtest.h>

#include "mail/imap/imap_connect.h"
#include "mail/texts.h"
#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "peers/smtp_peer.h"

namespace tamsolix::mail {
namespace {

using namespace std::chrono_literals;

// dovecot's list with MOVE taken out (PEERS.md); the setting replaces the whole list.
const std::string kNoMove =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES "
    "THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN "
    "NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES "
    "WITHIN CONTEXT=SEARCH LIST-STATUS BINARY SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE "
    "SAVEDATE LITERAL+ NOTIFY SPECIAL-USE";

std::string without_uidplus() {
  std::string caps = kNoMove;
  // The 8 covers " UIDPLUS" with its leading space, so the list keeps single spaces between words.
  // The word must be in kNoMove: if find came back with npos, erase would throw.
  caps.erase(caps.find(" UIDPLUS"), 8);
  return caps;
}

// Both halves share the one password, so a wrong one already fails at IMAP.
MailAccount account(std::uint16_t imap_port, std::uint16_t smtp_port,
                    std::string password = "alicepw") {
  MailAccount a;
  a.config.preset = "other";
  a.config.email = "alice@example.com";
  a.config.username = "alice";
  a.config.imap = {"127.0.0.1", imap_port, Security::kPlain};
  a.config.smtp = {"127.0.0.1", smtp_port, Security::kPlain};
  a.secret = std::move(password);
  return a;
}

const std::string kMessage = "From: x@example.org\r\nSubject: hi\r\n\r\nhello\r\n";

TEST(MailboxTest, ReportsWhatTheServerHas) {
  // Without capabilities the server keeps its own list; inbox is the number of messages to put
  // there before the test.
  struct Case {
    std::string_view name;
    std::optional<std::string> capabilities;
    std::vector<peers::DovecotMailbox> folders;
    int inbox;
    MailboxReport want;
  };
  // The second and third rows take can_move apart: UIDPLUS alone still gives true, and removing it
  // as well gives false. In the last row the folder has no \Sent flag, so it can be found only by
  // its name.
  const Case cases[] = {
      {"everything", std::nullopt, {{"Sent", "\\Sent"}}, 2, {2, "Sent", true}},
      {"UIDPLUS without MOVE", kNoMove, {{"Sent", "\\Sent"}}, 0, {0, "Sent", true}},
      {"neither MOVE nor UIDPLUS", without_uidplus(), {{"Sent", "\\Sent"}}, 1, {1, "Sent", false}},
      {"no Sent folder", std::nullopt, {}, 0, {0, std::nullopt, true}},
      {"an unflagged Sent Items", std::nullopt, {{"Sent Items", ""}}, 0, {0, "Sent Items", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::DovecotOptions o;
    o.capabilities = c.capabilities;
    o.mailboxes = c.folders;
    // The parentheses make c.inbox copies of the message; with 2, the report must say 2. Braces
    // would be read as a list of elements.
    o.inbox["alice"] = std::vector<std::string>(c.inbox, kMessage);
    peers::DovecotPeer dovecot(o);
    peers::SmtpPeer smtp;
    // Taken before the test runs, to compare with the list afterwards.
    std::string folders_before = dovecot.folders("alice");
    auto report = test_mailbox(account(dovecot.port(), smtp.port()));
    ASSERT_TRUE(report) << mail_error_text(report.error());
    EXPECT_EQ(*report, c.want);
    // Nothing written: no folder made, no message sent.
    EXPECT_EQ(dovecot.folders("alice"), folders_before);
    EXPECT_TRUE(smtp.messages().empty());
    // One connection shows that the SMTP half did run, so the empty message list above means
    // something.
    EXPECT_EQ(smtp.connections(), 1);
  }
}

TEST(MailboxTest, WrongPasswordStopsAtImapAndNeverReachesSmtp) {
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  auto report = test_mailbox(account(dovecot.port(), smtp.port(), "wrong"));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, MailError::Kind::kSignInRefused);
  EXPECT_EQ(smtp.connections(), 0);
}

TEST(MailboxTest, SmtpRefusingThePassword) {
  peers::DovecotPeer dovecot;
  peers::SmtpPeerOptions o;
  // IMAP still accepts alicepw, so the refusal can come only from the SMTP side.
  o.password = "other";
  peers::SmtpPeer smtp(o);
  auto report = test_mailbox(account(dovecot.port(), smtp.port()));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, MailError::Kind::kSignInRefused);
  EXPECT_TRUE(mail_error_text(report.error()).starts_with("The mail server refused the sign-in."));
}

TEST(MailboxTest, SmtpThatNeverFinishesTheSignInRunsOutOfTime) {
  set_smtp_test_limit_for_testing(1s);
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  smtp.set_control({{"stall", "auth"}});
  auto start = std::chrono::steady_clock::now();
  auto report = test_mailbox(account(dovecot.port(), smtp.port()));
  // The limit is shared by the whole process, so it's put back before the first ASSERT, which
  // could leave the test early and let later tests run with one second.
  set_smtp_test_limit_for_testing(60s);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), MailError::timed_out(kStepSigningInSmtp));
  // Ten seconds is well above the 1 s limit, leaving room for a slow machine, but far below the
  // usual 60 s, so passing shows that the short limit was used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(MailboxTest, FailingExamineStillLogsOut) {
  // dovecot always gives a user an INBOX; a scripted server can refuse it.
  peers::LinePeer imap([](peers::LineConn& conn) {
    conn.write("* OK ready\r\n");
    while (auto line = conn.read_line(10s)) {
      // An IMAP reply must repeat the command's tag: from "a1 LOGIN ..." this takes "a1" as the
      // tag and "LOGIN ..." as the rest.
      std::string tag = line->substr(0, line->find(' '));
      std::string rest = line->substr(tag.size() + 1);
      if (rest.starts_with("LOGIN")) {
        conn.write(tag + " OK logged in\r\n");
      } else if (rest.starts_with("EXAMINE")) {
        conn.write(tag + " NO [NONEXISTENT] There is no INBOX here\r\n");
      } else if (rest.starts_with("LOGOUT")) {
        conn.write("* BYE\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        conn.write(tag + " BAD unexpected\r\n");
      }
    }
  });
  peers::SmtpPeer smtp;
  auto report = test_mailbox(account(imap.port(), smtp.port()));
  ASSERT_FALSE(report);
  // The response code [NONEXISTENT] is not part of the owner's sentence; the words after it are.
  EXPECT_EQ(mail_error_text(report.error()), "The mail server said: There is no INBOX here");
  auto lines = imap.lines();
  ASSERT_FALSE(lines.empty());
  // LOGOUT as the last line received proves that the session was ended properly after EXAMINE had
  // failed.
  EXPECT_NE(lines.back().find("LOGOUT"), std::string::npos);
  EXPECT_EQ(smtp.connections(), 0);
}

}  // namespace
}  // namespace tamsolix::mail
