/*
 * Runs the mail commands by name, as the window would, over a database in a temporary folder, a
 * keychain service of its own and local IMAP and SMTP peers. The fixture gives each of its tests
 * an empty store, and tests change settings or rows directly where a command has to find them. Two
 * tests go below the commands: one calls save_new_mailbox from several threads, and
 * CheckNewMailbox calls the input check with neither store nor servers.
 */
#include "mail/mail_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include "mail/save_new_mailbox.h"
#include "mail/texts.h"
#include "peers/dovecot_peer.h"
#include "peers/smtp_peer.h"
#include "store/connections.h"
#include "store/keychain.h"
#include "store/settings.h"
#include "support/command_call.h"
#include "support/test_support.h"

namespace tamsolix::mail {
namespace {

// Builds a server in object form without checking it, so cases can ask for port 0 or a blank host.
Json server(const std::string& host, int port, const std::string& security) {
  return {{"host", host}, {"port", port}, {"security", security}};
}

// Holds one data state that both the commands and the test bodies use.
class MailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs on without a keychain.
    ASSERT_TRUE(testing::keychain_available()) << "run inside tests/peers/keyring_session.sh";
    // A service name of its own keeps one test's secrets apart from those of other tests and of
    // the person running them.
    keychain_ = std::make_shared<store::Keychain>(testing::unique_keychain_service());
    data_ = testing::open_test_data(dir_.path(), keychain_);
    // Commands take their data state from the caller, so it must be handed over before the first
    // call.
    caller_.states().manage(data_);
  }

  Result<Json> call(const std::string& name, Json args = Json::object()) {
    return caller_.call(name, std::move(args));
  }

  // Members are destroyed from last to first: the caller lets go of the data state, then the
  // fixture does, and the folder with the database goes last.
  testing::TempDir dir_;
  std::shared_ptr<store::Keychain> keychain_;
  std::shared_ptr<store::DataState> data_;
  testing::CommandCaller caller_;
};

// Covers the rows' order, the servers in them and how the client id switches the Microsoft row.
// The order is checked first because the later lines pick rows by position: 0 is gmail, 4 outlook,
// 5 other.
TEST_F(MailCommands, PresetsShowTheMicrosoftRowByClientId) {
  auto presets = call("mail_presets");
  ASSERT_TRUE(presets) << presets.error();
  ASSERT_EQ(presets->size(), 6u);
  std::vector<std::string> ids;
  for (const auto& p : *presets) ids.push_back(p["id"]);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"gmail", "icloud", "fastmail", "yahoo", "outlook", "other"}));
  const Json& gmail = (*presets)[0];
  // Preset servers come as a list of host, port and security, the short form that read_server
  // accepts too.
  EXPECT_EQ(gmail["imap"], Json::array({"imap.gmail.com", 993, "tls"}));
  EXPECT_EQ(gmail["smtp"], Json::array({"smtp.gmail.com", 465, "tls"}));
  EXPECT_EQ((*presets)[1]["smtp"][2], "starttls");
  const Json& outlook = (*presets)[4];
  EXPECT_EQ(outlook["available"], false);
  EXPECT_EQ(outlook["note"],
            "Microsoft accepts only Sign in with Microsoft for these mailboxes, and this copy of "
            "Tamsolix was built without it.");
  EXPECT_EQ(outlook["smtp"], nullptr);
  EXPECT_EQ(outlook["signIn"], "microsoft");
  const Json& other = (*presets)[5];
  EXPECT_EQ(other["imap"], nullptr);
  EXPECT_EQ(other["helpUrl"], nullptr);
  // Compares the keys in the order they come out. A sorted object would start with "available", so
  // this also requires Json to keep the order of insertion.
  std::vector<std::string> keys;
  for (const auto& [k, v] : other.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "available", "note", "imap", "smtp",
                                            "helpUrl", "steps", "signIn"}));

  // Blanks around the id do not matter: the row becomes available and loses its note.
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", "  client-1 "));
  presets = call("mail_presets");
  ASSERT_TRUE(presets);
  EXPECT_EQ((*presets)[4]["available"], true);
  EXPECT_EQ((*presets)[4]["note"], nullptr);

  // An id of blanks only counts as none, and the row goes back to unavailable within the same
  // running state.
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", " \t"));
  EXPECT_EQ((*call("mail_presets"))[4]["available"], false);
}

// Without a client id the command refuses at once, before any browser is needed.
TEST_F(MailCommands, MicrosoftSignInIsACommandOfItsOwn) {
  EXPECT_EQ(call("mail_add_microsoft", {{"displayName", nullptr}}).error(),
            "This copy of Tamsolix was built without Sign in with Microsoft.");
  // A null name means no name, but a number is refused rather than turned into text.
  EXPECT_FALSE(call("mail_add_microsoft", {{"displayName", 5}}));
  // With a client id it gets as far as the browser, which a caller without a
  // desktop cannot open.
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", "client-1"));
  EXPECT_EQ(call("mail_add_microsoft").error(),
            "Could not reach the mail server (could not open your browser: there is no desktop to "
            "open it on). Check the server name and your internet connection.");
}

TEST_F(MailCommands, AddRefusesInTheOrderOfItsChecks) {
  // A mailbox that would pass every check. Each case spoils it in some fields, so the refusal must
  // come from the checks and not from trying these servers.
  Json good = {{"preset", "other"},
               {"email", "alice@example.com"},
               {"password", "pw"},
               {"imap", server("imap.example.com", 993, "tls")},
               {"smtp", server("smtp.example.com", 465, "tls")}};
  // The changes are laid over the good mailbox; a null value removes the field.
  struct Case {
    std::string_view name;
    Json changes;
    std::string want;
  };
  // Cases with two mistakes fix the order: "aol" with the address "x" must report the provider,
  // and a bad address with a blank password must report the address. With both servers gone, only
  // IMAP is named. "LOCALHOST" is refused because an unencrypted server must be named as this
  // computer in the accepted spelling, here lower case.
  const Case cases[] = {
      {"unknown preset, before a bad address",
       {{"preset", "aol"}, {"email", "x"}},
       "unknown mail provider 'aol'"},
      {"Microsoft preset",
       {{"preset", "outlook"}, {"email", "x"}},
       "Outlook, Hotmail and Microsoft 365 connect with Sign in with Microsoft, not a password."},
      {"address, before the password",
       {{"email", "alice at example"}, {"password", " "}},
       "That does not look like an email address."},
      {"non-ASCII local part, before the password",
       {{"email", "jörg@example.de"}, {"password", " "}},
       "Tamsolix cannot send mail from jörg@example.de: the address must be written in plain "
       "Latin letters, digits and punctuation."},
      {"non-ASCII domain",
       {{"email", "anna@bücher.example"}},
       "Tamsolix cannot send mail from anna@bücher.example: the address must be written in "
       "plain Latin letters, digits and punctuation."},
      {"blank password", {{"password", " \t "}}, "Paste the app password first."},
      {"no IMAP server", {{"imap", nullptr}, {"smtp", nullptr}}, "Fill in the IMAP server."},
      {"no SMTP server", {{"smtp", nullptr}}, "Fill in the SMTP server."},
      {"IMAP port 0",
       {{"imap", server("imap.example.com", 0, "tls")}},
       "Fill in the IMAP server and port."},
      {"blank SMTP host",
       {{"smtp", server("  ", 465, "tls")}},
       "Fill in the SMTP server and port."},
      {"plain IMAP on the network",
       {{"imap", server("192.168.1.5", 143, "plain")}},
       "The IMAP server must use TLS or STARTTLS: Tamsolix never sends your password "
       "unencrypted over the network."},
      {"plain SMTP to LOCALHOST in capitals",
       {{"smtp", server("LOCALHOST", 25, "plain")}},
       "The SMTP server must use TLS or STARTTLS: Tamsolix never sends your password "
       "unencrypted over the network."},
  };
  for (const auto& c : cases) {
    // Names the case in a failure's output, since all cases share the lines below.
    SCOPED_TRACE(c.name);
    Json mailbox = good;
    for (const auto& [k, v] : c.changes.items()) {
      if (v.is_null())
        mailbox.erase(k);
      else
        mailbox[k] = v;
    }
    auto r = call("mail_add", {{"mailbox", mailbox}});
    // An accepted mailbox has no error to read, so the test stops here instead of going on to the
    // comparison.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // None of the refusals may have left a row behind.
  EXPECT_EQ(*call("mail_list"), Json::array());
}

// The steps build on each other: a refused add, a successful one, a look at what was stored where,
// a duplicate, and a test of the saved row. The SMTP connection counts carry over from step to
// step.
TEST_F(MailCommands, AddTestsThenSavesWithThePasswordInTheKeychainOnly) {
  peers::DovecotOptions o;
  // The single message is what the report must count as inboxMessages 1.
  o.inbox["alice"] = {"From: x@example.org\r\nSubject: hi\r\n\r\nhello\r\n"};
  peers::DovecotPeer dovecot(o);
  peers::SmtpPeer smtp;
  // Padded values show that email, password and hosts are trimmed, and the blank display name must
  // end up as null. The extra "unknown" field is to be ignored, not refused.
  Json mailbox = {{"preset", "other"},
                  {"email", " Alice@Example.com "},
                  {"password", " alicepw "},
                  {"username", "alice"},
                  {"displayName", "  "},
                  {"imap", server(" 127.0.0.1 ", dovecot.port(), "plain")},
                  {"smtp", server("localhost", smtp.port(), "plain")},
                  {"unknown", 1}};

  // A wrong password: refused by IMAP, SMTP never contacted, nothing stored.
  Json wrong = mailbox;
  wrong["password"] = "nope";
  auto refused = call("mail_add", {{"mailbox", wrong}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The mail server refused the sign-in."))
      << refused.error();
  EXPECT_EQ(smtp.connections(), 0);
  EXPECT_EQ(*call("mail_list"), Json::array());

  auto added = call("mail_add", {{"mailbox", mailbox}});
  ASSERT_TRUE(added) << added.error();
  std::int64_t id = (*added)["id"];
  EXPECT_EQ((*added)["report"],
            Json({{"inboxMessages", 1}, {"sentFolder", "Sent"}, {"canMove", true}}));
  // The test contacts SMTP once but must not send a message.
  EXPECT_EQ(smtp.connections(), 1);
  EXPECT_TRUE(smtp.messages().empty());

  // The list shows the trimmed values, with the address in the capitals it was typed in.
  EXPECT_EQ(*call("mail_list"), Json::array({{{"id", id},
                                              {"email", "Alice@Example.com"},
                                              {"preset", "other"},
                                              {"imapHost", "127.0.0.1"},
                                              {"smtpHost", "localhost"}}}));
  auto rows = store::load_connections(*data_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "Alice@Example.com");
  // Compared as text rather than as parsed JSON, so key order and spacing count too. The password
  // is not in it, and the username stays "alice" instead of falling back to the address.
  EXPECT_EQ((*rows)[0].config_json,
            R"({"preset":"other","email":"Alice@Example.com","username":"alice",)"
            R"("displayName":null,"imap":{"host":"127.0.0.1","port":)" +
                std::to_string(dovecot.port()) +
                R"(,"security":"plain"},"smtp":{"host":"localhost","port":)" +
                std::to_string(smtp.port()) + R"(,"security":"plain"},"auth":"password"})");

  // Read back by a separate program, which shows that the trimmed password reached the session's
  // keychain under the row's own entry name.
  EXPECT_EQ(testing::command_output("secret-tool lookup service " + keychain_->service() +
                                    " account " + store::connection_entry(id)),
            "alicepw");
  // With SQLite's write-ahead log, recent writes may still be in the -wal file and not in the
  // database, so both are searched for the password.
  std::string db = testing::read_bytes(dir_ / "tamsolix.db");
  std::string wal = testing::read_bytes(dir_.path() / "tamsolix.db-wal");
  EXPECT_EQ(db.find("alicepw"), std::string::npos);
  EXPECT_EQ(wal.find("alicepw"), std::string::npos);

  // The same address in other letters: tested first, then refused.
  Json again = mailbox;
  again["email"] = "alice@EXAMPLE.com";
  auto duplicate = call("mail_add", {{"mailbox", again}});
  ASSERT_FALSE(duplicate);
  // The text names the address as typed this time, not as stored.
  EXPECT_EQ(duplicate.error(),
            "alice@EXAMPLE.com is already connected. Remove it first to change its password.");
  // One connection from the first add and one from this: the duplicate was refused only after its
  // servers had been tried.
  EXPECT_EQ(smtp.connections(), 2);

  auto tested = call("mail_test", {{"id", id}});
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ((*tested)["inboxMessages"], 1);
  // Only one row exists, so an id 7 higher belongs to none.
  auto gone = call("mail_test", {{"id", id + 7}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "mailbox #" + std::to_string(id + 7) + " is not connected any more");
}

// The first row is valid JSON, but its preset is a number, which the config reader refuses. The
// second is of another kind. Neither may show up or make the command fail.
TEST_F(MailCommands, ListLeavesOutDamagedRowsAndOtherKinds) {
  ASSERT_TRUE(store::add_connection(*data_, "mail", "bad", "{\"preset\":1}", std::nullopt));
  ASSERT_TRUE(store::add_connection(*data_, "stripe", "s", "{}", std::nullopt));
  EXPECT_EQ(*call("mail_list"), Json::array());
}

TEST_F(MailCommands, TwoAddsOfOneAddressAtOnceSaveOneMailbox) {
  // Two windows (or a double click) adding one mailbox: the check for an
  // existing row and the insert must not interleave. Several rounds, each with
  // its own address, give the threads many chances to meet in between.
  constexpr int kRounds = 10;
  constexpr int kAdders = 6;
  for (int round = 0; round < kRounds; ++round) {
    MailConfig c;
    c.preset = "other";
    // A fresh address for each round: with an old one, every adder would find the row of an
    // earlier round and nothing would race.
    c.email = "ann" + std::to_string(round) + "@example.com";
    c.username = c.email;
    std::atomic<int> saved = 0;
    std::vector<std::thread> adders;
    for (int i = 0; i < kAdders; ++i)
      adders.emplace_back([&] {
        // Counts the successful saves; the counter is atomic because the adders raise it at the
        // same time. Of 6 adders 1 should succeed and 5 be refused.
        if (save_new_mailbox(*data_, c, "pw", kAlreadyConnected)) ++saved;
      });
    // The threads use c and saved by reference, so they must end before the round does.
    for (auto& t : adders) t.join();
    EXPECT_EQ(saved, 1) << c.email;
  }
  // Checks the rows themselves, not just the reported successes: 60 attempts over 10 addresses
  // leave 10 mailboxes.
  EXPECT_EQ(call("mail_list")->size(), static_cast<std::size_t>(kRounds));
}

// Looks at the config and password that the check hands on for saving, once for a preset with
// servers of its own and once for "other".
TEST(CheckNewMailbox, WhatIsStored) {
  // Values follow the field order of NewMailbox. The unencrypted server on another host would be
  // refused if it were used, so passing already shows that it is ignored.
  NewMailbox gmail{
      "gmail",           "ann@gmail.com", " abcd efgh ijkl mnop ",
      "  Ann\r\nOwner ", std::nullopt,    Server{"evil.example", 143, Security::kPlain},
      std::nullopt};
  auto checked = check_new_mailbox(gmail);
  ASSERT_TRUE(checked) << checked.error();
  auto& [config, password] = *checked;
  EXPECT_EQ(password, "abcdefghijklmnop");
  EXPECT_EQ(config.username, "ann@gmail.com");
  // Carriage return and line feed each give one blank, hence two between the words.
  EXPECT_EQ(config.display_name, "Ann  Owner");
  EXPECT_EQ(config.imap.host, "imap.gmail.com");  // the given server is ignored
  EXPECT_EQ(config.smtp.port, 465);

  // Both servers are unencrypted but on this computer, one padded and one a bracketed IPv6
  // address, so both are allowed. The blank username must fall back to the address.
  NewMailbox other{"other",
                   "bob@example.org",
                   "a b",
                   std::nullopt,
                   "  ",
                   Server{" localhost ", 143, Security::kPlain},
                   Server{"[::1]", 25, Security::kPlain}};
  auto local = check_new_mailbox(other);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->second, "a b");  // blanks stay for other providers
  EXPECT_EQ(local->first.username, "bob@example.org");
  EXPECT_EQ(local->first.imap.host, "localhost");
  EXPECT_FALSE(local->first.display_name);
}

}  // namespace
}  // namespace tamsolix::mail
