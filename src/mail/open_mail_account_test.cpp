#include "mail/open_mail_account.h"

#include <gtest/gtest.h>

#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_folders.h"
#include "mail/imap/imap_test_support.h"
#include "peers/dovecot_peer.h"
#include "peers/microsoft_identity_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::mail {
namespace {

MailConfig config_for(const Server& imap, MailAuth auth = MailAuth::kPassword) {
  MailConfig c;
  c.preset = "other";
  c.email = "alice@example.com";
  c.username = "alice";
  c.imap = imap;
  c.smtp = {"127.0.0.1", 25, Security::kPlain};
  c.auth = auth;
  return c;
}

class OpenMailAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available()) << "run inside tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
  }
  std::int64_t add(std::string_view kind, std::string config,
                   std::optional<std::string> secret = std::nullopt) {
    auto id = store::add_connection(*data_, kind, "a row", config, secret);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
};

TEST_F(OpenMailAccount, PicksTheRowAndRefusesWhatItCannotOpen) {
  EXPECT_EQ(open_mail_account(*data_, std::nullopt).error(),
            "No mailbox is connected yet. Add one under Your mail.");
  std::string good = write_mail_config(config_for({"127.0.0.1", 143, Security::kPlain}));
  add("stripe", "{}", "sk_test");                       // 1
  add("ai", "{}");                                      // 2
  std::int64_t first = add("mail", good, "first-pw");   // 3
  std::int64_t stripe = add("stripe", "{}");            // 4
  std::int64_t second = add("mail", good, "second-pw"); // 5
  std::int64_t damaged = add("mail", R"({"email":"x@y.z"})", "pw");
  std::int64_t no_secret = add("mail", good);

  auto a = open_mail_account(*data_, std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->connection_id, first);
  EXPECT_EQ(a->secret, "first-pw");
  EXPECT_EQ(a->config.username, "alice");
  auto b = open_mail_account(*data_, second);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->secret, "second-pw");

  struct Case {
    std::string_view name;
    std::int64_t id;
    std::string text;
  } cases[] = {
      {"a row of another kind", stripe, "mailbox #" + std::to_string(stripe) + " is not connected any more"},
      {"no row", 99, "mailbox #99 is not connected any more"},
      {"damaged settings", damaged, "the saved mailbox settings are damaged (missing field `preset`)"},
      {"no keychain entry", no_secret,
       "the mailbox password is missing from the keychain: connect the mailbox again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_mail_account(*data_, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST_F(OpenMailAccount, StoredMailboxOpensAgainstDovecotInEveryMode) {
  peers::trust_test_ca();
  peers::DovecotPeer d({.security = peers::DovecotTls::kOn});
  for (Security security : {Security::kPlain, Security::kStarttls, Security::kTls}) {
    SCOPED_TRACE(std::string(security_word(security)));
    std::int64_t id =
        add("mail", write_mail_config(config_for(imap::testing::server_of(d, security))),
            "alicepw");
    auto account = open_mail_account(*data_, id);
    ASSERT_TRUE(account) << account.error();
    auto session = imap::open_imap_session(*account);
    ASSERT_TRUE(session) << mail_error_text(session.error());
    auto folder = imap::with_imap_timeout(**session, "tidying", [](imap::ImapSession& s) {
      return imap::ensure_folder(s, {"Tamsolix", "Handled"});
    });
    ASSERT_TRUE(folder) << mail_error_text(folder.error());
    EXPECT_EQ(*folder, "Tamsolix/Handled");
    auto sent = imap::with_imap_timeout(**session, "probing", imap::find_sent_folder);
    ASSERT_TRUE(sent) << mail_error_text(sent.error());
    EXPECT_EQ(*sent, "Sent");
    (void)(*session)->logout();
  }
  // A stored wrong password reaches the caller as one refused sign-in.
  std::int64_t wrong = add(
      "mail", write_mail_config(config_for(imap::testing::server_of(d, Security::kTls))), "nope");
  auto account = open_mail_account(*data_, wrong);
  ASSERT_TRUE(account) << account.error();
  auto session = imap::open_imap_session(*account);
  ASSERT_FALSE(session);
  EXPECT_EQ(mail_error_text(session.error()),
            "The mail server refused the sign-in. Check the address and the app password. "
            "(Authentication failed.)");
}

}  // namespace
}  // namespace tamsolix::mail

namespace tamsolix::mail {
namespace {

class OpenMicrosoftMailbox : public OpenMailAccount {
 protected:
  void SetUp() override {
    OpenMailAccount::SetUp();
    ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", identity_.client_id()));
    ASSERT_TRUE(store::set_setting(*data_, "ms.authority", identity_.authority()));
  }
  std::int64_t add_microsoft(std::optional<std::string> refresh_token) {
    MailConfig c = config_for({"127.0.0.1", 993, Security::kTls}, MailAuth::kMicrosoft);
    c.preset = "outlook";
    c.username = c.email;
    return add("mail", write_mail_config(c), std::move(refresh_token));
  }
  std::optional<std::string> stored(std::int64_t id) {
    auto s = store::read_connection_secret(*data_, id);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : std::nullopt;
  }
  peers::MicrosoftIdentityPeer identity_;
};

TEST_F(OpenMicrosoftMailbox, EachOpenTradesTheRefreshTokenAndKeepsAReplacedOne) {
  identity_.add_refresh_token("rt-seed", "alice@example.com");
  std::int64_t id = add_microsoft("rt-seed");

  auto first = open_mail_account(*data_, id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->secret.starts_with("at-")) << first->secret;
  std::optional<std::string> replaced = stored(id);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, "rt-seed");
  EXPECT_TRUE(replaced->starts_with("rt-"));
  auto rows = store::load_connections(*data_);
  EXPECT_EQ(rows->back().secret_ref, store::connection_entry(id));

  // The same refresh token again: a new access token, nothing written.
  identity_.set_rotate_refresh_tokens(false);
  auto second = open_mail_account(*data_, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->secret, first->secret);
  EXPECT_EQ(stored(id), replaced);

  auto requests = identity_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, "client_id=" + identity_.client_id() +
                                  "&grant_type=refresh_token&refresh_token=" + *replaced +
                                  "&scope=offline_access+openid+email+profile+https%3A%2F%2F"
                                  "outlook.office.com%2FIMAP.AccessAsUser.All+https%3A%2F%2F"
                                  "outlook.office.com%2FSMTP.Send");
  EXPECT_EQ(identity_.problems(), std::vector<std::string>{});
}

TEST_F(OpenMicrosoftMailbox, FailuresOfTheMicrosoftHalf) {
  std::int64_t dead = add_microsoft("rt-unknown");
  std::int64_t no_secret = add_microsoft(std::nullopt);
  identity_.add_refresh_token("rt-live", "alice@example.com");
  std::int64_t vanishing = add_microsoft("rt-live");

  auto refused = open_mail_account(*data_, dead);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The mail server refused the sign-in. Check the address and the app password. "
            "(Microsoft no longer accepts Tamsolix's sign-in for this mailbox. Remove it under "
            "Your mail and sign in again)");
  EXPECT_EQ(stored(dead), "rt-unknown");

  EXPECT_EQ(open_mail_account(*data_, no_secret).error(),
            "the Microsoft sign-in is missing from the keychain: remove the mailbox and sign in "
            "again");

  // The row goes while the token request runs: the replaced token has no home.
  identity_.on_access_token([&](const std::string&, const std::string&) {
    ASSERT_TRUE(store::remove_connection(*data_, vanishing));
  });
  EXPECT_EQ(open_mail_account(*data_, vanishing).error(), "that connection no longer exists");
  identity_.on_access_token(nullptr);

  std::size_t asked = identity_.requests().size();
  ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", "   "));
  EXPECT_EQ(open_mail_account(*data_, dead).error(),
            "this copy of Tamsolix has no Microsoft sign-in built in");
  EXPECT_EQ(identity_.requests().size(), asked);
}

}  // namespace
}  // namespace tamsolix::mail
