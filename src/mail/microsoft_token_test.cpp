/*
 * These tests pin down the settings, the exact form request and the mapping of each kind of answer
 * to tokens or a MailError. Local HTTP peers take the place of the token endpoint: a test fixes
 * the peer's answer, makes one request and then looks at the result or at what the peer received.
 * The last two tests need no answer at all, as one finds nobody listening and the other is refused
 * before anything is sent.
 */
#include "mail/microsoft_token.h"

#include <gtest/gtest.h>

#include "mail/imap/imap_test_support.h"
#include "peers/http_peer.h"
#include "peers/microsoft_identity_peer.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::mail {
namespace {

TEST(MicrosoftSettings, ClientIdIsTrimmedAndAuthorityKeptAsStored) {
  testing::TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  // Both settings are read before anything is stored, so this shows the fallbacks: no client id,
  // but a default authority.
  EXPECT_EQ(microsoft_client_id(*data), std::nullopt);
  EXPECT_EQ(microsoft_authority(*data), "https://login.microsoftonline.com/common/oauth2/v2.0");
  // The lengths catch a slip in the constants, such as a lost blank where the scope list is joined
  // from two literals.
  EXPECT_EQ(kDefaultMicrosoftAuthority.size(), 52u);
  EXPECT_EQ(kMicrosoftScopes.size(), 121u);

  // U+00A0 is a no-break space; it counts as white space here, so nothing is left of the value.
  ASSERT_TRUE(store::set_setting(*data, "ms.client_id", " \t\u00a0"));
  EXPECT_EQ(microsoft_client_id(*data), std::nullopt);
  ASSERT_TRUE(store::set_setting(*data, "ms.client_id", "  0f1e-client\n"));
  EXPECT_EQ(microsoft_client_id(*data), "0f1e-client");
  // The outer blanks and the last slash both survive, unlike those around the client id.
  ASSERT_TRUE(store::set_setting(*data, "ms.authority", " http://127.0.0.1:9/tenant/ "));
  EXPECT_EQ(microsoft_authority(*data), " http://127.0.0.1:9/tenant/ ");
}

TEST(MicrosoftToken, FirstLineIsTrimmed) {
  // The cut is made at the line feed, which leaves the "\r" at the end for the trimming to remove.
  EXPECT_EQ(first_line("  AADSTS7000215: Invalid client secret.\r\nTrace ID: x"),
            "AADSTS7000215: Invalid client secret.");
  // The first line is empty and stays so; the search does not go on to the next line with text.
  EXPECT_EQ(first_line("\n second"), "");
  EXPECT_EQ(first_line(" one line "), "one line");
}

// The answer holds just the access token, the least that is accepted, as this test is about the
// request.
TEST(MicrosoftToken, SendsTheFormInOrderWithoutUserAgent) {
  peers::HttpPeer peer([](const peers::PeerRequest&) {
    return peers::PeerResponse::json(200, R"({"access_token":"at"})");
  });
  // A trailing "/" in the authority is kept: the address gets "//token".
  auto tokens = microsoft_token_request(peer.base_url() + "/t/",
                                        {{"client_id", "c d"}, {"scope", "a/b c"}, {"z", "é&="}});
  ASSERT_TRUE(tokens) << mail_error_text(tokens.error());
  auto requests = peer.requests();
  // Exactly one request, so a success is not sent twice.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/t//token");
  // A blank becomes "+", and "é" becomes its two UTF-8 bytes, %C3%A9. "&" and "=" inside a value
  // must be escaped, or the receiver would split the value into further pairs.
  EXPECT_EQ(requests[0].body, "client_id=c+d&scope=a%2Fb+c&z=%C3%A9%26%3D");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("user-agent"), std::nullopt);
}

// For invalid_grant and interaction_required the description is dropped in favour of a fixed text
// that tells the user what to do. Other codes keep theirs, trimmed. A refusal that cannot be read
// as an error is quoted by its first line, so the HTML page loses everything after its title.
TEST(MicrosoftToken, EveryAnswerBecomesTokensOrOneMailError) {
  using peers::PeerResponse;
  using K = MailError::Kind;
  peers::MicrosoftIdentityPeer identity;
  struct Case {
    std::string_view name;
    PeerResponse answer;
    // With no error given the request must succeed, except in the one case picked out by name in
    // the loop.
    std::optional<MailError> error;  // none: accepted
  } cases[] = {
      {"refresh token refused",
       peers::microsoft_error(400, "invalid_grant", "AADSTS70008: expired"),
       MailError{K::kSignInRefused,
                 "Microsoft no longer accepts Tamsolix's sign-in for this mailbox. Remove it under "
                 "Your mail and sign in again"}},
      {"interaction required",
       peers::microsoft_error(400, "interaction_required", "AADSTS50076: MFA"),
       MailError{K::kSignInRefused,
                 "Microsoft no longer accepts Tamsolix's sign-in for this mailbox. Remove it under "
                 "Your mail and sign in again"}},
      {"other code, two-line description",
       peers::microsoft_error(401, "invalid_client",
                              "  AADSTS7000218: The request body must contain client_assertion. "),
       MailError{K::kServerSaid,
                 "invalid_client: AADSTS7000218: The request body must contain client_assertion."}},
      {"other code, no description", PeerResponse::json(400, R"({"error":"invalid_scope"})"),
       MailError{K::kServerSaid, "invalid_scope: "}},
      {"an HTML error page",
       PeerResponse{502,
                    {{"Content-Type", "text/html"}},
                    "  <html><head><title>502 Bad Gateway</title>\r\n</head></html>"},
       MailError{K::kServerSaid, "Microsoft answered: <html><head><title>502 Bad Gateway</title>"}},
      {"a refusal that is JSON but no TokenError", PeerResponse::json(500, R"({"message":"down"})"),
       MailError{K::kServerSaid, "Microsoft answered: {\"message\":\"down\"}"}},
      {"200 without access_token",
       PeerResponse::json(200, R"({"token_type":"Bearer","refresh_token":"r"})"),
       MailError{K::kServerSaid,
                 "Microsoft's answer could not be read (missing field `access_token`)"}},
      {"200 with something after the JSON", PeerResponse::json(200, R"({"access_token":"a"} x)"),
       std::nullopt},  // checked below: only the kind and the start of the text are fixed
      {"200 with the keys Microsoft adds",
       PeerResponse::json(200, R"( {"token_type":"Bearer","scope":"s","expires_in":3599,)"
                               R"("ext_expires_in":3599,"access_token":"a","refresh_token":"r",)"
                               R"("id_token":"h.p.s"} )"),
       std::nullopt},
      {"200 without refresh token", PeerResponse::json(200, R"({"access_token":"a"})"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the round before; the peer itself stays the same for all rounds.
    identity.set_token_answer(c.answer);
    auto r = microsoft_token_request(identity.authority(), {{"grant_type", "refresh_token"}});
    // The rest of this text comes from the JSON parser and may change with it, so only the part
    // before it is compared.
    if (c.name == "200 with something after the JSON") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, K::kServerSaid);
      EXPECT_TRUE(r.error().text.starts_with("Microsoft's answer could not be read (parse error"))
          << r.error().text;
      continue;
    }
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << mail_error_text(r.error());
    // Each accepted answer in the table carries the access token "a".
    EXPECT_EQ(r->access_token, "a");
  }
  // Optional fields that are absent stay empty instead of failing the read, and a number is read
  // as a number. The empty pair list shows that the request function does not ask for particular
  // fields.
  identity.set_token_answer(PeerResponse::json(200, R"({"access_token":"a","expires_in":5})"));
  auto bare = microsoft_token_request(identity.authority(), {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->refresh_token, std::nullopt);
  EXPECT_EQ(bare->expires_in, 5);
}

// Both addresses name this computer, so plain http passes the check of the authority and the
// failure comes from the connection itself.
TEST(MicrosoftToken, UnreachableEndpointAndBadAuthority) {
  int closed_port = 0;
  {
    // The peer lives only inside this block. It is used to get a port number, and once it is
    // destroyed nothing of this test listens there.
    peers::HttpPeer gone;
    closed_port = gone.port();
  }
  for (std::string authority : {"http://127.0.0.1:" + std::to_string(closed_port) + "/common",
                                "http://localhost:" + std::to_string(closed_port) + "/common"}) {
    SCOPED_TRACE(authority);
    auto r = microsoft_token_request(authority, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, MailError::Kind::kUnreachable);
    // What follows the colon is the reason given by the HTTP client, which can differ between
    // systems.
    EXPECT_TRUE(r.error().text.starts_with("could not reach Microsoft: ")) << r.error().text;
  }
}

TEST(MicrosoftToken, NoSecretTravelsInTheClearToAnotherComputer) {
  // Refused before any connection: the refresh token, the code and the
  // verifier would be readable on the way.
  for (std::string authority :
       {"http://login.example.com/common", "http://127.0.0.1@example.com/common",
        "http://localhost.example.com/common", "ftp://login.example.com/common",
        "login.example.com/common", "not an address"}) {
    SCOPED_TRACE(authority);
    auto r = microsoft_token_request(authority, {{"refresh_token", "rt"}});
    ASSERT_FALSE(r);
    // kOther, not kUnreachable, shows that the check refused the address; a failed connection
    // would have given the other kind.
    EXPECT_EQ(r.error().kind, MailError::Kind::kOther);
    EXPECT_EQ(r.error().text, "The sign-in address '" + authority +
                                  "' must begin with https:// (plain http only to this "
                                  "computer), so that the sign-in never travels unencrypted.");
  }
}

}  // namespace
}  // namespace tamsolix::mail
