/*
 * Checks the choice of the Sent folder and the creation of nested folders at three levels.
 * choose_sent_folder runs on plain lists, the Dovecot tests sign in to a peer set up for the case
 * at hand, and a scripted line peer gives the answers that need exact wording, such as a NIL
 * delimiter or a refused CREATE. Table rows run under SCOPED_TRACE, so a failure names its row.
 */
#include "mail/imap/imap_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_test_support.h"
#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"

namespace tamsolix::mail::imap {
namespace {

using peers::DovecotMailbox;
using peers::DovecotOptions;
using peers::DovecotPeer;
using peers::LineConn;
using peers::LinePeer;
using testing::account_of;
using testing::server_of;

// Gives nullptr after recording a failure, so callers must assert the pointer before using it.
// ASSERT_TRUE cannot stand here because it needs a function returning void.
std::unique_ptr<ImapSession> sign_in(DovecotPeer& d, const std::string& user = "alice") {
  auto s = open_imap_session(account_of(server_of(d, Security::kPlain), user, "alicepw"));
  EXPECT_TRUE(s) << (s ? "" : mail_error_text(s.error()));
  return s ? std::move(*s) : nullptr;
}

TEST(SentFolder, SearchOrder) {
  struct Case {
    std::string_view name;
    std::vector<MailFolder> folders;
    std::optional<std::string> sent;
  } cases[] = {
      {"flag wins over the name", {{"INBOX", false}, {"Sent", false}, {"Gesendete Objekte", true}},
       "Gesendete Objekte"},
      {"lower case name, spelled as listed", {{"INBOX", false}, {"sent items", false}},
       "sent items"},
      {"list order of names decides, not folder order",
       {{"Sent Items", false}, {"Sent", false}}, "Sent"},
      {"gmail before INBOX.Sent", {{"INBOX.Sent", false}, {"[Gmail]/Sent Mail", false}},
       "[Gmail]/Sent Mail"},
      {"non-ASCII letters must match exactly", {{"SENT", false}, {"Sént", false}}, "SENT"},
      {"nothing", {{"INBOX", false}, {"Archive", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_sent_folder(c.folders), c.sent);
  }
}

TEST(SentFolder, FoundOnDovecot) {
  struct Case {
    std::string_view name;
    std::vector<DovecotMailbox> mailboxes;
    std::optional<std::string> sent;
  } cases[] = {
      {"flagged under another name", {{"Sent", ""}, {"Gesendete Objekte", "\\Sent"}},
       "Gesendete Objekte"},
      {"lower case without a flag", {{"sent messages", ""}}, "sent messages"},
      {"gmail's folder", {{"[Gmail]/Sent Mail", ""}, {"Archive", ""}}, "[Gmail]/Sent Mail"},
      {"none at all", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotPeer d({.mailboxes = c.mailboxes});
    auto s = sign_in(d);
    ASSERT_TRUE(s);
    auto folders = list_folders(*s);
    ASSERT_TRUE(folders) << mail_error_text(folders.error());
    // No row configures INBOX, yet it must be listed; so even the row without mailboxes tests a
    // list that has something in it.
    EXPECT_NE(std::find(folders->begin(), folders->end(), MailFolder{"INBOX", false}),
              folders->end());
    auto sent = find_sent_folder(*s);
    ASSERT_TRUE(sent) << mail_error_text(sent.error());
    // `*sent` is still an optional: finding no Sent folder is a success that holds nullopt, not an
    // error.
    EXPECT_EQ(*sent, c.sent);
  }
}

TEST(EnsureFolder, UsesTheServersDelimiter) {
  const std::vector<std::string> path = {"Tamsolix", "Handled"};
  {
    SCOPED_TRACE("dot delimiter, folder there already: nothing is created");
    DovecotPeer d({.separator = ".", .rawlog = true, .mailboxes = {{"Tamsolix.Handled", ""}}});
    auto s = sign_in(d);
    ASSERT_TRUE(s);
    auto name = ensure_folder(*s, path);
    ASSERT_TRUE(name) << mail_error_text(name.error());
    EXPECT_EQ(*name, "Tamsolix.Handled");
    // Ending the session first means that the log read below covers all of its commands.
    ASSERT_TRUE(s->logout());
    // The returned name cannot tell finding from creating, since ensure_folder gives the same
    // string for both. The missing CREATE in the log does.
    EXPECT_EQ(d.rawlog_in("alice").find("CREATE"), std::string::npos) << d.rawlog_in("alice");
  }
  {
    SCOPED_TRACE("slash delimiter, missing: created");
    DovecotPeer d;
    auto s = sign_in(d);
    ASSERT_TRUE(s);
    auto name = ensure_folder(*s, path);
    ASSERT_TRUE(name) << mail_error_text(name.error());
    EXPECT_EQ(*name, "Tamsolix/Handled");
    auto again = ensure_folder(*s, path);
    ASSERT_TRUE(again);
    EXPECT_NE(d.folders("alice").find("Tamsolix/Handled"), std::string::npos);
  }
  {
    SCOPED_TRACE("only a lower-case twin: created all the same");
    DovecotPeer d({.mailboxes = {{"tamsolix/handled", ""}}});
    auto s = sign_in(d);
    ASSERT_TRUE(s);
    auto name = ensure_folder(*s, path);
    ASSERT_TRUE(name) << mail_error_text(name.error());
    EXPECT_EQ(*name, "Tamsolix/Handled");
    // The search is case-sensitive, so the lower-case twin set up above cannot satisfy it; the new
    // folder must really be there.
    EXPECT_NE(d.folders("alice").find("Tamsolix/Handled"), std::string::npos);
  }
}

// A server with nothing to list; it answers CREATE with `create_answer`.
LinePeer::Script bare_server(std::string root_line, std::string create_answer) {
  // The strings are captured by copy because the script runs after bare_server has returned.
  return [root_line, create_answer](LineConn& c) {
    c.write("* OK ready\r\n");
    while (auto line = c.read_line()) {
      std::string tag = line->substr(0, line->find(' '));
      std::string cmd = line->substr(tag.size() + 1);
      // Just the root query gets a data line. LIST "" "*" is answered with a plain OK, so no
      // folder is listed and ensure_folder goes on to CREATE in each row. The comparison needs the
      // client to send exactly these characters.
      if (cmd == "LIST \"\" \"\"" && !root_line.empty()) c.write(root_line + "\r\n");
      if (cmd.rfind("CREATE", 0) == 0)
        c.write(tag + " " + create_answer + "\r\n");
      else
        c.write(tag + " OK done\r\n");
    }
  };
}

TEST(EnsureFolder, DelimiterFallsBackToSlashAndRefusalsAreTheServersWords) {
  struct Case {
    std::string_view name;
    std::string root_line, create_answer;
    Result<std::string, MailError> result;
  } cases[] = {
      {"no answer line", "", "OK created", std::string("Tamsolix/Handled")},
      {"NIL delimiter", "* LIST (\\Noselect) NIL \"\"", "OK created",
       std::string("Tamsolix/Handled")},
      {"server's own delimiter", "* LIST (\\Noselect) \".\" \"\"", "OK created",
       std::string("Tamsolix.Handled")},
      {"CREATE refused", "", "NO [CANNOT] Folders must live under INBOX",
       fail(MailError::server_said("Folders must live under INBOX"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer peer(bare_server(c.root_line, c.create_answer));
    auto s = imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a", "b",
                          MailAuth::kPassword);
    ASSERT_TRUE(s);
    auto name = ensure_folder(**s, {"Tamsolix", "Handled"});
    // Both sides must agree on success before either is opened: the branches below read the value
    // or the error of both, and only one of them exists.
    ASSERT_EQ(static_cast<bool>(name), static_cast<bool>(c.result));
    if (name) {
      EXPECT_EQ(*name, *c.result);
    } else {
      // For the refused CREATE the expected words lack "[CANNOT]", because the response code is
      // split from the text during parsing.
      EXPECT_EQ(name.error(), c.result.error());
    }
  }
  // A path part with a line break is refused before CREATE is sent.
  LinePeer peer(bare_server("", "OK created"));
  auto s = imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a", "b",
                        MailAuth::kPassword);
  ASSERT_TRUE(s);
  // The peer would accept CREATE, so a failure here can only come from the client. The expected
  // text is the message of quote() with "validate: " in front.
  auto name = ensure_folder(**s, {"Tamsolix", "Hand\nled"});
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), MailError::server_said("validate: invalid character in input: '\n'"));
}

}  // namespace
}  // namespace tamsolix::mail::imap
