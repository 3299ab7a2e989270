/*
 * Runs ImapSession against a DovecotPeer whose mailboxes each test fills beforehand. The fixture
 * signs in and sets a deadline, then the test issues commands in protocol order, opening a mailbox
 * before it searches, fetches or moves. Results are checked through the session's return values
 * and, for commands that change mailboxes, through message counts asked of the peer. UIDs are
 * predictable because each test has its own peer, numbered from 1 in the order of the inbox list.
 */
#include "mail/imap/imap_client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_test_support.h"
#include "peers/dovecot_peer.h"

namespace tamsolix::mail::imap {
namespace {

using peers::DovecotOptions;
using peers::DovecotPeer;
using testing::account_of;
using testing::server_of;

// Builds the complete text with CR LF line ends, so tests can compare a fetched body byte for byte
// and RFC822.SIZE with the length of this string.
std::string message(const std::string& id, const std::string& subject,
                    const std::string& body = "Hello.\r\n") {
  return "From: Bob <bob@example.com>\r\nTo: alice@example.com\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + id + ">\r\n\r\n" + body;
}

// A message just above 5 MiB of body, in 78-byte lines.
std::string large_message() {
  std::string body;
  // 76 characters and CR LF make 78 bytes. The loop stops after 67217 lines at 5242926 bytes, the
  // first multiple of 78 not below 5 MiB (5242880).
  std::string line(76, 'x');
  while (body.size() < (5u << 20)) body += line + "\r\n";
  return message("large@example.com", "large", body);
}

class ImapClient : public ::testing::Test {
 protected:
  // Gives null after recording the failure, since a gtest ASSERT cannot be used in a function that
  // returns a value. Each test therefore asserts the pointer before using it. The 30 seconds start
  // after sign-in and cover all later commands of the session.
  std::unique_ptr<ImapSession> sign_in(DovecotPeer& d) {
    auto s = open_imap_session(account_of(server_of(d, Security::kPlain), "alice", "alicepw"));
    EXPECT_TRUE(s) << (s ? "" : mail_error_text(s.error()));
    if (!s) return nullptr;
    (*s)->set_deadline(net::Clock::now() + std::chrono::seconds(30));
    return std::move(*s);
  }
};

TEST_F(ImapClient, ExaminesSearchesAndFetchesWithoutMarkingRead) {
  DovecotPeer d(
      {.inbox = {
           {"alice", {message("1@x", "one"), message("2@x", "two"), message("3@x", "three")}}}});
  auto s = sign_in(d);
  ASSERT_TRUE(s);
  auto status = s->examine("INBOX");
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->exists, 3u);
  ASSERT_TRUE(status->uid_validity);
  // Three messages took UIDs 1 to 3, so the next one would get 4.
  EXPECT_EQ(status->uid_next, 4u);

  auto all = s->uid_search("ALL");
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(*all, (std::vector<std::uint32_t>{1, 2, 3}));
  // "*" is the highest UID in use, so "4:*" still answers 3.
  auto after = s->uid_search("UID 4:*");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (std::vector<std::uint32_t>{3}));
  auto by_id = s->uid_search("HEADER Message-ID " + *quote("2@x"));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, (std::vector<std::uint32_t>{2}));

  auto sizes = s->uid_fetch("1,3", "(UID RFC822.SIZE INTERNALDATE)");
  ASSERT_TRUE(sizes) << sizes.error().text;
  ASSERT_EQ(sizes->size(), 2u);
  EXPECT_EQ((*sizes)[1].uid, 3u);
  EXPECT_EQ((*sizes)[1].size, message("3@x", "three").size());
  // "05-Mar-2024 09:15:00 +0100": the day may be written with a blank.
  ASSERT_TRUE((*sizes)[1].internal_date);
  // 11 characters of date, 8 of time, 5 of zone and two blanks make 26. A day padded with a blank
  // keeps that length, so the test does not depend on the date.
  EXPECT_EQ((*sizes)[1].internal_date->size(), 26u) << *(*sizes)[1].internal_date;

  auto bodies = s->uid_fetch("2", "(UID BODY.PEEK[])");
  ASSERT_TRUE(bodies);
  ASSERT_EQ(bodies->size(), 1u);
  EXPECT_EQ((*bodies)[0].body, message("2@x", "two"));
  auto headers = s->uid_fetch("3", "(UID BODY.PEEK[HEADER])");
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  ASSERT_TRUE((*headers)[0].header);
  EXPECT_NE((*headers)[0].header->find("Subject: three\r\n"), std::string::npos);
  EXPECT_EQ((*headers)[0].header->find("Hello."), std::string::npos);
  // Only the header was asked for, so the body must be unset and not merely empty.
  EXPECT_FALSE((*headers)[0].body);
  // A message's structure, and the start of one of its parts.
  auto parts = s->uid_fetch("1", "(UID BODYSTRUCTURE BODY.PEEK[1]<0.3>)");
  ASSERT_TRUE(parts) << parts.error().text;
  ASSERT_EQ(parts->size(), 1u);
  ASSERT_TRUE((*parts)[0].structure);
  EXPECT_TRUE(atom_is((*parts)[0].structure->items.at(0).text, "TEXT"));
  // <0.3> asks for three bytes from offset 0 of part 1, and "Hello." begins with "Hel". The server
  // names the item in its answer with the offset alone, as BODY[1]<0>.
  EXPECT_EQ((*parts)[0].section_start, "Hel");

  // Comes after the fetches on purpose: bodies were read with BODY.PEEK in a mailbox opened by
  // EXAMINE, so all three must still be unseen.
  auto unseen = s->uid_search("UNSEEN");
  ASSERT_TRUE(unseen);
  EXPECT_EQ(unseen->size(), 3u);
  EXPECT_TRUE(s->logout());
}

TEST_F(ImapClient, FetchesAFiveMebibyteMessageWhole) {
  std::string big = large_message();
  DovecotPeer d({.inbox = {{"alice", {message("1@x", "small"), big}}}});
  auto s = sign_in(d);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->examine("INBOX"));
  auto sizes = s->uid_fetch("2", "(UID RFC822.SIZE)");
  ASSERT_TRUE(sizes);
  ASSERT_EQ(sizes->size(), 1u);
  EXPECT_GT(*(*sizes)[0].size, 5u << 20);
  // The small message comes first, which also shows that reading stays in step from one literal to
  // the next.
  auto fetched = s->uid_fetch("1,2", "(UID BODY.PEEK[])");
  ASSERT_TRUE(fetched) << fetched.error().text;
  ASSERT_EQ(fetched->size(), 2u);
  EXPECT_EQ((*fetched)[1].uid, 2u);
  ASSERT_TRUE((*fetched)[1].body);
  EXPECT_EQ((*fetched)[1].body->size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 5 MiB. The size
  // check before it gives the readable clue.
  EXPECT_TRUE(*(*fetched)[1].body == big);
}

TEST_F(ImapClient, AppendsMovesAndCopies) {
  DovecotPeer d({.inbox = {{"alice",
                            {message("1@x", "one"), message("2@x", "two"), message("3@x", "three"),
                             message("4@x", "four")}}}});
  auto s = sign_in(d);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->create("Handled"));

  std::string copy = message("sent@x", "sent copy");
  auto appended = s->append("Sent", "(\\Seen)", copy);
  ASSERT_TRUE(appended) << appended.error().text;
  // Refused before the message is sent, so the session stays in step and the commands below still
  // work on it.
  auto nowhere = s->append("No Such Folder", "(\\Seen)", copy);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, ImapError::Kind::kAppend);

  // SELECT and not EXAMINE, because the moves and flag changes below need a mailbox opened for
  // writing.
  ASSERT_TRUE(s->select("INBOX"));
  auto moved = s->uid_move("1,2", "Handled");
  ASSERT_TRUE(moved) << moved.error().text;
  ASSERT_TRUE(s->uid_copy("3", "Handled"));
  ASSERT_TRUE(s->uid_store("3", "+FLAGS.SILENT (\\Deleted)"));
  // UID EXPUNGE removes only messages that carry \Deleted, so the flag has to be stored first.
  ASSERT_TRUE(s->uid_expunge("3"));
  ASSERT_TRUE(s->noop());
  EXPECT_TRUE(s->logout());

  // Of four messages, 1 and 2 were moved and 3 was copied and then expunged, which leaves 4 in
  // INBOX and three in Handled. Sent holds one, as the refused append added nothing.
  EXPECT_EQ(d.count("alice", "INBOX"), 1);
  EXPECT_EQ(d.count("alice", "Handled"), 3);
  EXPECT_EQ(d.count("alice", "Sent"), 1);
}

TEST_F(ImapClient, CapabilitiesAsTheServerOffersThem) {
  struct Case {
    std::string_view name;
    // Empty leaves the peer's own capability list in place; a text replaces it.
    std::optional<std::string> trimmed;
    bool move, uidplus;
  } cases[] = {
      {"dovecot as it comes", std::nullopt, true, true},
      {"no MOVE", "IMAP4rev1 LITERAL+ UIDPLUS IDLE", false, true},
      {"neither", "IMAP4rev1 LITERAL+ IDLE", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is fixed when the peer is made, so each row needs a new peer and a new session.
    DovecotPeer d({.capabilities = c.trimmed});
    auto s = sign_in(d);
    ASSERT_TRUE(s);
    auto caps = s->capability();
    ASSERT_TRUE(caps) << caps.error().text;
    auto has = [&](std::string_view cap) {
      return std::find(caps->begin(), caps->end(), cap) != caps->end();
    };
    EXPECT_EQ(has("MOVE"), c.move);
    EXPECT_EQ(has("UIDPLUS"), c.uidplus);
  }
}

TEST_F(ImapClient, RefusedCommandsCarryTheServersWords) {
  DovecotPeer d;
  auto s = sign_in(d);
  ASSERT_TRUE(s);
  auto r = s->examine("Nowhere");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImapError::Kind::kNo);
  MailError e = mail_error_from_imap(r.error());
  EXPECT_EQ(e.kind, MailError::Kind::kServerSaid);
  // rfind with position 0 tests for a prefix, so the server may add words after the mailbox name.
  EXPECT_EQ(e.text.rfind("Mailbox doesn't exist: Nowhere", 0), 0u) << e.text;
  // Sent on the same session after the NO, so it also shows that a refusal does not end the
  // conversation.
  auto bad = s->uid_search("NOT-A-CRITERION");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ImapError::Kind::kBad);
}

}  // namespace
}  // namespace tamsolix::mail::imap
