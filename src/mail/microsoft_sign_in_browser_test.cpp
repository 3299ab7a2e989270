// Sign in with Microsoft end to end: a real chromium follows the identity
// stand-in's sign-in page back to our listener, the mailbox test runs against
// dovecot and aiosmtpd with XOAUTH2, and the saved mailbox opens again later
// with a fresh access token.

#include <gtest/gtest.h>

#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_test_support.h"
#include "mail/loopback_squatter_test.h"
#include "mail/microsoft_redirect.h"
#include "mail/microsoft_sign_in.h"
#include "mail/open_mail_account.h"
#include "net/form_encoding.h"
#include "peers/dovecot_peer.h"
#include "peers/headless_chromium.h"
#include "peers/microsoft_identity_peer.h"
#include "peers/smtp_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/loopback_client.h"
#include "support/test_support.h"
#include "util/json_read.h"

namespace tamsolix::mail {
namespace {

constexpr const char* kAddress = "alice@example.com";

std::uint16_t redirect_port(std::string_view authorize_url) {
  for (const auto& [k, v] : net::form_decode(authorize_url.substr(authorize_url.find('?') + 1)))
    if (k == "redirect_uri") return static_cast<std::uint16_t>(std::stoi(v.substr(17)));
  return 0;
}

class BrowserSignIn : public ::testing::Test {
 protected:
  static peers::SmtpPeerOptions smtp_options() {
    peers::SmtpPeerOptions o;
    o.security = peers::SmtpSecurity::kStarttls;
    o.user = kAddress;
    o.mechs = "XOAUTH2";
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available()) << "run inside tests/peers/keyring_session.sh";
    peers::trust_test_ca();
    data_ = testing::open_test_data_with_keychain(dir_.path());
    ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", identity_.client_id()));
    ASSERT_TRUE(store::set_setting(*data_, "ms.authority", identity_.authority()));
    // Every access token the stand-in hands out opens both servers.
    identity_.on_access_token([this](const std::string& token, const std::string& email) {
      dovecot_.accept_token(token, email);
      smtp_.set_control({{"token", token}});
    });
    // Microsoft's hosts, here on this computer: "localhost" stands for the
    // Outlook.com SMTP host and 127.0.0.1 for Microsoft 365's.
    set_microsoft_servers_for_testing(
        MicrosoftServers{{dovecot_.address(), dovecot_.tls_port(), Security::kTls},
                         {"localhost", smtp_.port(), Security::kStarttls},
                         {"127.0.0.1", smtp_.port(), Security::kStarttls}});
  }
  void TearDown() override { set_microsoft_servers_for_testing(std::nullopt); }

  // The shell's link opener: a real browser. A silent connection opened just
  // before stands for the browser's speculative one left idle.
  UrlOpener opener() {
    return [this](std::string_view url) -> Result<void> {
      port_ = redirect_port(url);
      idle_.emplace(port_);
      return chromium_.open(url);
    };
  }
  Result<Json> sign_in(std::optional<std::string> display_name = std::nullopt) {
    auto r = mail_add_microsoft(*data_, display_name, opener());
    chromium_.close();
    idle_.reset();
    return r;
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  peers::MicrosoftIdentityPeer identity_;
  peers::DovecotPeer dovecot_{{.security = peers::DovecotTls::kOn, .xoauth2 = true}};
  peers::SmtpPeer smtp_{smtp_options()};
  peers::HeadlessChromium chromium_;
  std::uint16_t port_ = 0;
  std::optional<testing::LoopbackClient> idle_;
};

TEST_F(BrowserSignIn, SignsInTestsSavesAndOpensAgainWithAFreshToken) {
  identity_.set_identity({{"email", kAddress},
                          {"name", "Alice\r\nBcc: eve@example.net"},
                          {"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}});
  auto added = sign_in();
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(identity_.problems(), std::vector<std::string>{});
  EXPECT_FALSE(testing::loopback_port_open(port_)) << "the listener outlived the sign-in";
  ASSERT_EQ(chromium_.opened().size(), 1u);
  EXPECT_TRUE(chromium_.opened()[0].starts_with(identity_.authority() + "/authorize?client_id="));

  std::int64_t id = (*added)["id"];
  EXPECT_EQ((*added)["report"],
            Json::parse(R"({"inboxMessages":0,"sentFolder":"Sent","canMove":true})"));
  auto rows = store::load_connections(*data_);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].kind, "mail");
  EXPECT_EQ((*rows)[0].name, kAddress);
  auto config = parse_mail_config((*rows)[0].config_json);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->preset, "outlook");
  EXPECT_EQ(config->email, kAddress);
  EXPECT_EQ(config->username, kAddress);
  EXPECT_EQ(config->display_name, "Alice  Bcc: eve@example.net");  // never a header of its own
  EXPECT_EQ(config->smtp.host, "127.0.0.1");                       // a work account
  EXPECT_EQ(config->auth, MailAuth::kMicrosoft);
  // The keychain holds the refresh token; the row and its config hold no token.
  auto secret = store::read_connection_secret(*data_, id);
  ASSERT_TRUE(secret && *secret) << (secret ? "no secret" : secret.error());
  EXPECT_TRUE((*secret)->starts_with("rt-")) << **secret;
  EXPECT_EQ((*rows)[0].config_json.find("at-"), std::string::npos);
  EXPECT_EQ((*rows)[0].config_json.find("rt-"), std::string::npos);

  // Later: a fresh access token on each open, the replaced refresh token kept.
  auto account = open_mail_account(*data_, id);
  ASSERT_TRUE(account) << account.error();
  EXPECT_TRUE(account->secret.starts_with("at-"));
  auto replaced = store::read_connection_secret(*data_, id);
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_NE(**replaced, **secret);
  auto session = imap::open_imap_session(*account);
  ASSERT_TRUE(session) << mail_error_text(session.error());
  (void)(*session)->logout();
}

TEST_F(BrowserSignIn, NoOtherProgramCanTakeTheAnswerOnTheIpv6Loopback) {
  // Chromium tries [::1] first for "localhost": a program holding it on the
  // redirect port would get the code and the sign-in would run out of time.
  if (testing::Ipv6Squatter(0).error() != 0) GTEST_SKIP() << "this computer has no IPv6 loopback";
  set_redirect_limits_for_testing(std::chrono::seconds(60), std::chrono::seconds(10));
  identity_.set_identity({{"email", kAddress}, {"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}});
  std::optional<testing::Ipv6Squatter> squatter;
  auto added = mail_add_microsoft(*data_, std::nullopt, [&](std::string_view url) -> Result<void> {
    squatter.emplace(redirect_port(url));
    return chromium_.open(url);
  });
  chromium_.close();
  set_redirect_limits_for_testing(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  ASSERT_TRUE(squatter);
  EXPECT_EQ(squatter->error(), EADDRINUSE);
  ASSERT_TRUE(added) << added.error();
}

TEST_F(BrowserSignIn, AFailedTestOrAKnownAddressSavesNothing) {
  // A personal account whose SMTP sign-in is refused: the IMAP hint, nothing saved.
  identity_.set_identity(
      {{"preferred_username", kAddress}, {"name", "Alice"}, {"tid", std::string(kPersonalTenant)}});
  smtp_.set_control(
      {{"auth", "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled"}});
  identity_.on_access_token([this](const std::string& token, const std::string& email) {
    dovecot_.accept_token(token, email);
  });
  auto refused = sign_in();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The mail server refused the sign-in."))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(
      " For Outlook.com and Hotmail, switch on \"Let devices and apps use IMAP\" in Outlook's "
      "settings (Mail, then Forwarding and IMAP), then try again."))
      << refused.error();
  EXPECT_FALSE(testing::loopback_port_open(port_));
  EXPECT_TRUE(store::load_connections(*data_)->empty());

  // The same address in other letters is connected already: tested, then refused.
  MailConfig other;
  other.preset = "outlook";
  other.email = other.username = "Alice@Example.COM";
  other.imap = other.smtp = {"127.0.0.1", 993, Security::kTls};
  other.auth = MailAuth::kMicrosoft;
  ASSERT_TRUE(
      store::add_connection(*data_, "mail", other.email, write_mail_config(other), "rt-old"));
  smtp_.set_control(Json::object());
  identity_.on_access_token([this](const std::string& token, const std::string& email) {
    dovecot_.accept_token(token, email);
    smtp_.set_control({{"token", token}});
  });
  std::size_t auths_before = 0;
  for (const auto& c : smtp_.commands()) auths_before += c.starts_with("AUTH");
  auto known = sign_in("  ");
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(),
            "alice@example.com is already connected. Remove it first to sign in again.");
  std::size_t auths_after = 0;
  for (const auto& c : smtp_.commands()) auths_after += c.starts_with("AUTH");
  EXPECT_GT(auths_after, auths_before) << "the mailbox was not tested before the refusal";
  EXPECT_EQ(store::load_connections(*data_)->size(), 1u);
}

}  // namespace
}  // namespace tamsolix::mail
