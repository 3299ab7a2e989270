#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/trusted_roots.h"
#include "peers/http_peer.h"
#include "peers/tls_peer.h"
#include "support/test_support.h"
#include "util/runtime.h"

namespace tamsolix::net {
namespace {

using peers::HttpPeer;
using peers::PeerRequest;
using peers::PeerResponse;
using namespace std::chrono_literals;

std::string testing_ca_pem() { return testing::read_bytes(peers::test_ca_dir() / "ca.crt"); }

TEST(HttpClient, SendsTheFixedUserAgentAndReadsTheAnswer) {
  HttpPeer peer([](const PeerRequest& r) {
    auto res = PeerResponse::json(201, R"({"echo":)" + std::to_string(r.body.size()) + "}");
    res.headers.emplace_back("Retry-After", "7");
    return res;
  });
  auto client = http_client_builder().with_timeout(10s).build();
  HttpRequest req;
  req.method = "POST";
  req.url = peer.base_url() + "/v1/messages";
  req.headers = {{"content-type", "application/json"}, {"x-api-key", "k"}};
  req.body = R"({"a":1})";
  auto res = client.send(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"echo":7})");
  EXPECT_EQ(res->header("RETRY-AFTER"), std::optional<std::string>("7"));

  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("user-agent"), std::optional<std::string>("Tamsolix/0.1.0"));
  EXPECT_EQ(seen[0].header("x-api-key"), std::optional<std::string>("k"));
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].path, "/v1/messages");
}

TEST(HttpClient, PlainClientSendsNoUserAgentOfItsOwn) {
  HttpPeer peer([](const PeerRequest&) { return PeerResponse::json(200, "{}"); });
  HttpClient client("", 10s);
  ASSERT_TRUE(client.send({"GET", peer.base_url() + "/", {}, "", std::nullopt}));
  EXPECT_EQ(peer.requests()[0].header("user-agent"), std::nullopt);
}

// The address may carry a secret (a bot token); no failure text may show it.
TEST(HttpClient, TransportFailuresHaveKindsAndNeverNameTheAddress) {
  HttpPeer slow([](const PeerRequest&) {
    PeerResponse r = PeerResponse::json(200, "{}");
    r.delay = 30s;
    return r;
  });
  HttpPeer dropping([](const PeerRequest&) {
    PeerResponse r;
    r.drop = true;
    return r;
  });
  std::uint16_t closed_port;
  {
    HttpPeer gone;
    closed_port = gone.port();
  }
  const std::string token = "123456:SECRET-TOKEN";
  struct Case {
    std::string_view name;
    std::string url;
    TransportErrorKind kind;
  } cases[] = {
      {"time-out", slow.base_url() + "/bot" + token + "/getMe", TransportErrorKind::kTimedOut},
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/bot" + token,
       TransportErrorKind::kConnect},
      {"no answer", dropping.base_url() + "/bot" + token, TransportErrorKind::kOther},
      {"not a web address", "ftp://127.0.0.1/bot" + token, TransportErrorKind::kOther},
  };
  HttpClient client("", 10s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.url = c.url;
    req.timeout = 300ms;
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, c.kind) << res.error().text;
    EXPECT_EQ(res.error().text.find("SECRET"), std::string::npos) << res.error().text;
    EXPECT_EQ(res.error().text.find("127.0.0.1"), std::string::npos) << res.error().text;
  }
}

TEST(HttpClient, StopRequestEndsAHeldRequest) {
  HttpPeer slow([](const PeerRequest&) {
    PeerResponse r = PeerResponse::json(200, "{}");
    r.delay = 60s;
    return r;
  });
  HttpClient client("", 60s);
  std::stop_source stop;
  std::thread stopper([&] {
    slow.wait_for_requests(1, 10s);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto res =
      client.send({"GET", slow.base_url() + "/hold", {}, "", std::nullopt}, stop.get_token());
  stopper.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, TransportErrorKind::kStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(HttpClient, HttpsTrustsTheBuiltInRootsAndTestAuthoritiesOnly) {
  peers::TlsPeer self_signed("self");
  peers::TlsPeer wrong_name("wrong");
  peers::TlsPeer good("server");
  HttpClient client("", 10s);
  auto get = [&](const peers::TlsPeer& p) {
    return client.send(
        {"GET", "https://localhost:" + std::to_string(p.port()) + "/", {}, "", std::nullopt});
  };
  // Before the test authority is trusted, even the good certificate fails.
  auto untrusted = get(good);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, TransportErrorKind::kTls) << untrusted.error().text;

  add_trusted_roots_for_testing(testing_ca_pem());
  auto trusted = get(good);
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->status, 200);
  for (const auto* bad : {&self_signed, &wrong_name}) {
    auto res = get(*bad);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, TransportErrorKind::kTls) << res.error().text;
  }
}

TEST(Runtime, SleepForEndsOnStop) {
  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(util::sleep_for(60s, stop.get_token()));
  t.join();
  EXPECT_TRUE(util::sleep_for(1ms, std::stop_source().get_token()));
}

}  // namespace
}  // namespace tamsolix::net
