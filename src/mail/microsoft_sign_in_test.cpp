/*
 * These tests cover the helpers of the Microsoft sign-in on their own first, then the whole
 * command against a local identity peer. In the command tests mail_add_microsoft calls an opener
 * with the sign-in address, and the opener plays the browser: it works out the listener's port,
 * starts a thread that sends the request and returns. page() joins that thread and hands over what
 * the listener answered. A test must collect the page, or otherwise join the thread, before it
 * starts another sign-in with the same fixture, because assigning to a std::thread that is still
 * joinable ends the program.
 */
#include "mail/microsoft_sign_in.h"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "mail/imap/imap_test_support.h"
#include "mail/microsoft_redirect.h"
#include "mail/microsoft_token.h"
#include "net/form_encoding.h"
#include "net/http_client.h"
#include "peers/microsoft_identity_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/loopback_client.h"
#include "support/test_support.h"
#include "util/base64.h"

namespace tamsolix::mail {
namespace {

using namespace std::chrono_literals;

// The lengths follow from base64url without padding, which carries 6 bits per character. 16 random
// bytes are 128 bits and need 22 characters; the challenge is a SHA-256 hash of 32 bytes, so 256
// bits need 43.
TEST(MicrosoftSignIn, RandomTokensAndPkce) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto state = random_token(16);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->size(), 22u);
    // With this alphabet a token needs no escaping in a query; a "=" of padding would fail here.
    EXPECT_EQ(state->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*state);
  }
  EXPECT_EQ(seen.size(), 20u);
  auto pair = pkce_pair();
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->verifier.size(), 64u);
  EXPECT_EQ(pair->challenge.size(), 43u);
  // The challenge must be computed from the very verifier in the pair, since the token endpoint
  // later hashes the verifier and compares the two.
  EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
}

// The order matters beyond this test: the port test further down takes the redirect address from
// the pair at index 2.
TEST(MicrosoftSignIn, AuthorizeAddressCarriesNinePairsInOrder) {
  auto url =
      authorize_url(kDefaultMicrosoftAuthority, "client 1", "http://localhost:4711", "st", "ch");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=client+1"
            "&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A4711&response_mode=query"
            "&scope=offline_access+openid+email+profile+https%3A%2F%2Foutlook.office.com%2FIMAP."
            "AccessAsUser.All+https%3A%2F%2Foutlook.office.com%2FSMTP.Send&state=st"
            "&code_challenge=ch&code_challenge_method=S256&prompt=select_account");
  // Decoding must give back the scope list exactly, with each "+" a blank again and each %2F a
  // slash.
  auto query = net::form_decode(url->substr(url->find('?') + 1));
  ASSERT_EQ(query.size(), 9u);
  EXPECT_EQ(query[4].second, kMicrosoftScopes);

  // The authority is joined as it stands, so a trailing slash stays and the path gets two.
  auto slash = authorize_url("http://127.0.0.1:9/t/", "c", "r", "s", "x");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_TRUE(slash->starts_with("http://127.0.0.1:9/t//authorize?client_id=c&")) << *slash;
  EXPECT_EQ(authorize_url("not an address", "c", "r", "s", "x").error(),
            "'not an address' is not a valid sign-in address");
}

// Reading needs a header part and a payload part; a signature is not required. Unknown claims such
// as "aud" are skipped, but a known claim of the wrong type makes the whole token unreadable
// rather than just leaving that claim out.
TEST(MicrosoftSignIn, IdTokenPayloadIsRead) {
  // Gives only header and payload, so that each case can add a signature, add padding or leave the
  // token at two parts.
  auto token = [](std::string_view payload) {
    return "eyJhbGciOiJSUzI1NiJ9." + util::base64url_encode(payload);
  };
  struct Case {
    std::string_view name;
    std::string token;
    std::optional<std::string> email, preferred, name_, tid;
    // When false, the four expected claims are not compared, because there is no identity to look
    // at.
    bool readable = true;
  } cases[] = {
      {"full token", token(R"({"email":"a@b.c","name":"A","tid":"t","aud":"x","exp":1})") + ".sig",
       "a@b.c", std::nullopt, "A", "t"},
      {"two parts, no signature", token(R"({"preferred_username":"p@b.c"})"), std::nullopt, "p@b.c",
       std::nullopt, std::nullopt},
      {"padding at the end", token(R"({"name":"Zo"})") + "==.sig", std::nullopt, std::nullopt, "Zo",
       std::nullopt},
      {"no dot", util::base64url_encode(R"({"email":"a@b.c"})"), {}, {}, {}, {}, false},
      {"payload not base64url", "h.e30+.s", {}, {}, {}, {}, false},
      {"payload not an object", token("[1]"), {}, {}, {}, {}, false},
      {"email of the wrong type", token(R"({"email":5})"), {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = read_id_token(c.token);
    ASSERT_EQ(identity.has_value(), c.readable);
    if (!identity) continue;
    EXPECT_EQ(identity->email, c.email);
    EXPECT_EQ(identity->preferred_username, c.preferred);
    EXPECT_EQ(identity->name, c.name_);
    EXPECT_EQ(identity->tid, c.tid);
  }
}

// A name given by the user wins if it has anything but white space, and then keeps its outer
// blanks. Otherwise the token's name is used. Either way each line break character becomes one
// blank, so "\r\n" gives two; a name with a line break left in it could start a new header line in
// a mail.
TEST(MicrosoftSignIn, DisplayNameFromTheWindowOrTheIdToken) {
  // The third member is the name, the only one these cases need.
  Identity named{std::nullopt, std::nullopt, "Token\r\nName", std::nullopt};
  struct Case {
    std::string_view name;
    std::optional<std::string> argument;
    Identity identity;
    std::optional<std::string> saved;
  } cases[] = {
      {"no argument", std::nullopt, named, "Token  Name"},
      {"blanks only", " \t\u3000", named, "Token  Name"},
      {"blanks at the ends kept", " Alice ", named, " Alice "},
      {"line breaks become blanks", "Alice\nBcc: eve@example.net", named,
       "Alice Bcc: eve@example.net"},
      {"nothing anywhere", "", Identity{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saved_display_name(c.argument, c.identity), c.saved);
  }
}

// A request to the loopback listener, as the browser makes it; the answer.
std::string fetch(std::uint16_t port, std::string_view target) {
  // The target goes into the request line unchanged, so callers must have encoded it already.
  testing::LoopbackClient browser(port);
  browser.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  return browser.read_all();
}

using testing::loopback_port_open;

// The command with a scripted browser: it reads the state and the redirect
// address from the sign-in page's address and asks the listener for what the
// case says, as a browser would after Microsoft's redirect.
class SignInCommand : public ::testing::Test {
 protected:
  // Both settings must be in place before the command runs. Without "ms.authority"
  // microsoft_authority would fall back to the public Microsoft address and the test would leave
  // this computer.
  void SetUp() override {
    data_ = testing::open_test_data(dir_.path(), secrets_);
    ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", identity_.client_id()));
    ASSERT_TRUE(store::set_setting(*data_, "ms.authority", identity_.authority()));
  }
  void TearDown() override {
    // A failed ASSERT leaves a test before page() is called. The thread must still be joined here,
    // since destroying a joinable std::thread ends the program and the thread writes to page_.
    if (browser_.joinable()) browser_.join();
  }
  // `target` gets "{state}" replaced by the request's state, encoded.
  UrlOpener browser(std::string target) {
    // The target is captured by value because the parameter is gone by the time the command calls
    // the opener.
    return [this, target](std::string_view url) -> Result<void> {
      opened_ = std::string(url);
      auto query = net::form_decode(opened_.substr(opened_.find('?') + 1));
      std::string state, redirect;
      for (const auto& [k, v] : query) {
        if (k == "state") state = v;
        if (k == "redirect_uri") redirect = v;
      }
      port_ = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
      std::string t = target;
      // Only the first "{state}" is replaced, and 7 is its length. A case without it sends its
      // target as written.
      if (auto at = t.find("{state}"); at != std::string::npos)
        t.replace(at, 7, net::form_encode(state));
      // fetch waits for the listener's answer, so it needs its own thread; run here, it would keep
      // the opener from returning to the command that has to go on.
      browser_ = std::thread([this, t] { page_ = fetch(port_, t); });
      return ok();
    };
  }
  // A browser that goes to the sign-in page and follows its redirect.
  UrlOpener browser_via_authority() {
    return [this](std::string_view url) -> Result<void> {
      opened_ = std::string(url);
      net::HttpRequest request;
      request.url = opened_;
      // The redirect has to come back as an answer and not be followed by the client, because the
      // port and the query are read from its Location header.
      auto answer = net::HttpClient().send(request);
      if (!answer) return fail(answer.error().text);
      std::string location = answer->header("location").value_or("");
      std::string rest = location.substr(std::string_view("http://localhost:").size());
      std::size_t q = rest.find('?');
      port_ = static_cast<std::uint16_t>(std::stoi(rest.substr(0, q)));
      std::string target = "/" + (q == std::string::npos ? "" : rest.substr(q));
      browser_ = std::thread([this, target] { page_ = fetch(port_, target); });
      return ok();
    };
  }
  std::string page() {
    // Joining first makes the thread's write to page_ visible here and leaves browser_ free for
    // the next sign-in.
    if (browser_.joinable()) browser_.join();
    return page_;
  }

  // Declared first and therefore destroyed last, after the data that was opened inside it.
  testing::TempDir dir_;
  std::shared_ptr<testing::MemorySecretStore> secrets_ =
      std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<store::DataState> data_;
  peers::MicrosoftIdentityPeer identity_;
  // opened_ and port_ are set on the thread that runs the command, page_ on the browser's thread;
  // read page_ through page().
  std::string opened_, page_;
  std::uint16_t port_ = 0;
  std::thread browser_;
};

// The state is judged before anything else in the answer, so a wrong one gives the mismatch text
// even when a code came along. Of two states the first counts. Only with the right state is an
// error looked at, and after that a missing code.
TEST_F(SignInCommand, TheBrowsersAnswerIsCheckedStateFirst) {
  const std::string mismatch =
      "The sign-in answer did not match this request, so Tamsolix ignored it. Try again.";
  // For access_denied the text is fixed and the description is dropped. Other errors show the code
  // and the first line of the description: "+AADSTS50000%3A+broken+%0D%0ATrace+ID%3A+1" is
  // decoded, cut at the line feed and trimmed to "AADSTS50000: broken".
  struct Case {
    std::string_view name;
    std::string target;
    std::string text;
    // True for just the cases whose target carries a code. The page depends on what the browser
    // brought, not on how the command ends, so a wrong state with a code still shows "Signed in."
    bool signed_in_page;
  } cases[] = {
      {"no query", "/", mismatch, false},
      {"wrong state with a code", "/?code=c&state=other", mismatch, true},
      {"empty state", "/?code=c&state=", mismatch, true},
      {"doubled state, the right one first", "/?state={state}&state=x&error=access_denied",
       "The mail server refused the sign-in. Check the address and the app password. (the "
       "sign-in was cancelled or permission was not given)",
       false},
      {"doubled state, a wrong one first", "/?state=x&state={state}&code=c", mismatch, true},
      {"refused consent",
       "/?error=access_denied&error_description=AADSTS65004%3A+User+declined&state={state}",
       "The mail server refused the sign-in. Check the address and the app password. (the "
       "sign-in was cancelled or permission was not given)",
       false},
      {"another error, two-line description",
       "/?error=server_error&error_description=+AADSTS50000%3A+broken+%0D%0ATrace+ID%3A+1&state={"
       "state}",
       "The mail server said: server_error: AADSTS50000: broken", false},
      {"an error without description", "/?error=temporarily_unavailable&state={state}",
       "The mail server said: temporarily_unavailable: ", false},
      {"no code", "/?state={state}&session_state=x", "Microsoft sent no sign-in code", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mail_add_microsoft(*data_, std::nullopt, browser(c.target));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    std::string p = page();
    // The status is 200 for failed sign-ins too; only the heading differs.
    EXPECT_TRUE(p.starts_with("HTTP/1.1 200 OK\r\n")) << p;
    EXPECT_NE(p.find(c.signed_in_page ? "<h2>Signed in.</h2>" : "<h2>Not signed in.</h2>"),
              std::string::npos)
        << p;
    // port_ was set by this round's opener, so each round checks the listener it used itself.
    EXPECT_FALSE(loopback_port_open(port_)) << "the listener outlived the sign-in";
  }
  // None of them came as far as the token endpoint, and nothing was stored.
  EXPECT_TRUE(identity_.requests().empty());
  EXPECT_TRUE(store::load_connections(*data_)->empty());
  EXPECT_TRUE(secrets_->entries().empty());
}

// Here the browser goes through the peer's sign-in page and comes back with a matching state and a
// code, so the sign-in fails only at the token answer or at the identity in it.
TEST_F(SignInCommand, TokenAnswersThatEndTheSignIn) {
  struct Case {
    std::string_view name;
    std::optional<peers::PeerResponse> answer;  // none: the stand-in's own
    // The claims for the peer's own ID token. An "email" that is present but no address ends the
    // sign-in; "preferred_username" is not tried in its place.
    Json identity;
    std::string text;
  } cases[] = {
      {"code refused", peers::microsoft_error(400, "invalid_grant", "AADSTS54005: code redeemed"),
       Json{{"email", "a@b.c"}},
       "The mail server refused the sign-in. Check the address and the app password. (Microsoft "
       "no longer accepts Tamsolix's sign-in for this mailbox. Remove it under Your mail and sign "
       "in again)"},
      {"no refresh token",
       peers::PeerResponse::json(200, R"({"access_token":"a","id_token":"x.e30"})"),
       Json{{"email", "a@b.c"}},
       "The mail server said: Microsoft gave no refresh token (offline_access missing)"},
      {"no ID token", peers::PeerResponse::json(200, R"({"access_token":"a","refresh_token":"r"})"),
       Json{{"email", "a@b.c"}},
       "The mail server said: Microsoft did not say which address signed in"},
      {"email that is no address, though preferred_username is", std::nullopt,
       Json{{"email", "not-an-address"}, {"preferred_username", "a@b.c"}},
       "The mail server said: Microsoft did not say which address signed in"},
      {"no address keys", std::nullopt, Json{{"name", "A"}},
       "The mail server said: Microsoft did not say which address signed in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is shared by the rounds, so both values are set each time, before the command asks
    // for them.
    identity_.set_token_answer(c.answer);
    identity_.set_identity(c.identity);
    auto r = mail_add_microsoft(*data_, std::nullopt, browser_via_authority());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    // The browser is told "Signed in." because it brought a code, although the token step failed.
    EXPECT_NE(page().find("<h2>Signed in.</h2>"), std::string::npos);
  }
  EXPECT_EQ(identity_.problems(), std::vector<std::string>{});
  EXPECT_TRUE(store::load_connections(*data_)->empty());
  EXPECT_TRUE(secrets_->entries().empty());
}

TEST_F(SignInCommand, WithoutClientIdNothingOpens) {
  // This overwrites the id from SetUp. microsoft_client_id trims the value, so one made of blanks
  // counts as no id, and the command must stop before it calls the opener.
  for (std::string_view value : {"", "  \t "}) {
    ASSERT_TRUE(store::set_setting(*data_, "ms.client_id", value));
    bool opened = false;
    auto r = mail_add_microsoft(*data_, std::nullopt, [&](std::string_view) -> Result<void> {
      opened = true;
      return ok();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "This copy of Tamsolix was built without Sign in with Microsoft.");
    EXPECT_FALSE(opened);
  }
}

// Two ways to end without any browser request: the opener fails, or the caller stops the wait. The
// listener must be gone after both.
TEST_F(SignInCommand, BrowserThatDoesNotOpenAndAStopBothCloseThePort) {
  std::uint16_t port = 0;
  auto r = mail_add_microsoft(*data_, std::nullopt, [&](std::string_view url) -> Result<void> {
    auto q = net::form_decode(url.substr(url.find('?') + 1));
    port = static_cast<std::uint16_t>(std::stoi(q[2].second.substr(17)));
    return fail("no program opens this address");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Could not reach the mail server (could not open your browser: no program opens this "
            "address). Check the server name and your internet connection.");
  EXPECT_FALSE(loopback_port_open(port));

  std::stop_source stop;
  // Carries the port from the command's thread to this one. It can be set only once, so the opener
  // may be called only once.
  std::promise<std::uint16_t> listening;
  // std::launch::async is needed: a deferred call would not start before running.get(), and the
  // wait for the port below would never end.
  auto running = std::async(std::launch::async, [&] {
    return mail_add_microsoft(
        *data_, std::nullopt,
        [&](std::string_view url) -> Result<void> {
          auto q = net::form_decode(url.substr(url.find('?') + 1));
          listening.set_value(static_cast<std::uint16_t>(std::stoi(q[2].second.substr(17))));
          return ok();
        },
        stop.get_token());
  });
  port = listening.get_future().get();
  // Without this check the closed port at the end would prove nothing, as it might never have been
  // open.
  EXPECT_TRUE(loopback_port_open(port));
  stop.request_stop();
  // Waits until the command has returned; only then is the port certain to have been given up.
  auto stopped = running.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the sign-in was stopped");
  EXPECT_FALSE(loopback_port_open(port));
}

}  // namespace
}  // namespace tamsolix::mail
