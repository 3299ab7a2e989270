/*
 * Drives the HTTP client against small servers on loopback and checks what reached them as well as
 * what came back. A typical test starts a peer with a handler, sends requests through a client,
 * then compares the result with the requests the peer recorded. Failures are judged by their kind
 * and, where the wording matters, by their text. The proxy test changes environment variables and
 * the TLS test adds a trusted root; both outlast a single request, so the order of steps inside
 * those tests matters. The last test covers the stoppable sleep from the runtime helpers.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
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
    // The answer reports the length of the body the peer received: {"a":1} is 7 bytes, so the
    // client must read back {"echo":7}.
    auto res = PeerResponse::json(201, R"({"echo":)" + std::to_string(r.body.size()) + "}");
    // Sent in mixed case and looked up in capitals below, so the lookup has to ignore case.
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
  // The braces fill method, url, headers, body and timeout in the order HttpRequest declares them;
  // max_body is left out and keeps its default.
  ASSERT_TRUE(client.send({"GET", peer.base_url() + "/", {}, "", std::nullopt}));
  EXPECT_EQ(peer.requests()[0].header("user-agent"), std::nullopt);
}

TEST(HttpClient, AHeaderWithALineBreakIsNeverSent) {
  HttpPeer peer([](const PeerRequest&) { return PeerResponse::json(200, "{}"); });
  HttpClient client("", 10s);
  // A line break inside a value would end the header early and let the rest pass as a header of
  // its own, here x-injected. CR LF, a bare LF and a bare CR are each tried.
  for (std::string value :
       {"Bearer k\r\nx-injected: yes", "Bearer k\nx-injected: yes", "Bearer k\rx"}) {
    SCOPED_TRACE(value);
    auto res =
        client.send({"GET", peer.base_url() + "/", {{"authorization", value}}, "", std::nullopt});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, TransportErrorKind::kOther);
  }
  // An error alone would not prove the point: the request must be refused before it is sent, so
  // the peer has seen none of the three.
  EXPECT_TRUE(peer.requests().empty());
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
    // Takes a port and gives it up at the end of the block, which leaves a number with no
    // listener, so a connection to it is refused.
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
    // Overrides the client's 10 s, so the peer that holds its answer for 30 s costs the test 300
    // ms.
    req.timeout = 300ms;
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, c.kind) << res.error().text;
    // SECRET is part of the address in all four cases. The host is looked for as well, because a
    // message could quote just that piece.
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
  // Waits up to 10 s for the request to reach the peer, so the stop hits a transfer under way and
  // not one that has yet to start.
  std::thread stopper([&] {
    slow.wait_for_requests(1, 10s);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto res =
      client.send({"GET", slow.base_url() + "/hold", {}, "", std::nullopt}, stop.get_token());
  // Joined before the first assertion that can leave the function: destroying a thread that is
  // still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, TransportErrorKind::kStopped);
  // The answer and the client's limit are both 60 s away, so neither of them can explain an end
  // within 20 s; the wide margin allows for a slow machine.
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

  // Must come after the request above, which needs the authority to be unknown. The same client,
  // built earlier, has to pick up the new root.
  add_trusted_roots_for_testing(testing_ca_pem());
  auto trusted = get(good);
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->status, 200);
  // Trusting the authority must not switch the other checks off: these two peers are still
  // refused.
  for (const auto* bad : {&self_signed, &wrong_name}) {
    auto res = get(*bad);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, TransportErrorKind::kTls) << res.error().text;
  }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because setenv and unsetenv may invalidate the text getenv points to. An
    // unset variable leaves old_ without a value, which the destructor tells apart from one set to
    // an empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A local AI server's key or a local ntfy topic once went to the proxy named in
// http_proxy, in the clear. The "proxy" here is a plain server on loopback that
// logs what reaches it.
TEST(HttpClient, RequestsToThisComputerNeverGoThroughAProxy) {
  HttpPeer target([](const PeerRequest&) { return PeerResponse::json(200, R"({"direct":true})"); });
  HttpPeer proxy([](const PeerRequest&) { return PeerResponse::json(200, R"({"proxied":true})"); });
  std::string port = std::to_string(target.port());
  ScopedEnv http_proxy("http_proxy", proxy.base_url().c_str());
  ScopedEnv https_proxy("https_proxy", proxy.base_url().c_str());
  ScopedEnv all_proxy("ALL_PROXY", proxy.base_url().c_str());
  // An exemption list from the real environment could keep requests off the proxy by itself and
  // hide a failure, so both spellings are removed.
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  HttpClient client("", 10s);
  for (const std::string& url : {"http://127.0.0.1:" + port + "/v1/models",
                                 "http://localhost:" + port + "/v1/models",
                                 "http://LOCALHOST:" + port + "/v1/models",
                                 "http://127.0.0.1:" + port + "/topic"}) {
    SCOPED_TRACE(url);
    auto res = client.send({"POST", url, {{"authorization", "Bearer local-key"}}, "x", std::nullopt});
    ASSERT_TRUE(res) << res.error().text;
    EXPECT_EQ(res->body, R"({"direct":true})");
  }
  EXPECT_EQ(target.requests().size(), 4u);
  EXPECT_TRUE(proxy.requests().empty());

  // Any other address still goes through the proxy the owner set.
  auto away = client.send({"GET", "http://example.invalid/x", {}, "", std::nullopt});
  // The .invalid domain is reserved and has no addresses, so this answer has to come through the
  // proxy. It also shows that the proxy variables were in force during the loop above.
  ASSERT_TRUE(away) << away.error().text;
  EXPECT_EQ(away->body, R"({"proxied":true})");
  ASSERT_EQ(proxy.requests().size(), 1u);
}

// Bytes squeezed with deflate, as a server sends them with
// "Content-Encoding: deflate".
std::string deflated(const std::string& plain) {
  // compressBound gives the worst-case size for the buffer; compress2 then overwrites size with
  // the bytes it wrote, and the string is cut to that. EXPECT is used because ASSERT does not
  // compile in a function that returns a value.
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(HttpClient, AnAnswerPastTheSizeLimitFailsAndIsNotKept) {
  const std::string big(64 * 1024, 'a');
  const std::string squeezed = deflated(std::string(4 << 20, 'a'));  // 4 MiB in a few KiB
  HttpPeer peer([&](const PeerRequest& r) {
    PeerResponse res = PeerResponse::json(200, big);
    if (r.path == "/small") res.body = "{}";
    if (r.path == "/squeezed") {
      res.body = squeezed;
      res.headers.emplace_back("Content-Encoding", "deflate");
    }
    return res;
  });
  struct Case {
    std::string_view name;
    std::string path;
    // The /big answer is 65536 bytes: it fails at 1024 and fits at exactly 65536, so the limit
    // itself is still allowed. The squeezed answer is small on the wire but 4194304 bytes
    // unpacked: it fails at 1048576 and fits in the default 16777216, so the limit has to count
    // unpacked bytes.
    std::size_t max_body;
    bool fits;
  } cases[] = {
      {"declared length past the limit", "/big", 1024, false},
      {"exactly the limit", "/big", big.size(), true},
      {"unpacked size past the limit", "/squeezed", 1 << 20, false},
      {"default limit holds a real answer", "/squeezed", HttpRequest::kDefaultMaxBody, true},
      {"small answer", "/small", 16, true},
  };
  HttpClient client("", 10s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req;
    req.url = peer.base_url() + c.path;
    req.max_body = c.max_body;
    auto res = client.send(req);
    if (c.fits) {
      ASSERT_TRUE(res) << res.error().text;
      EXPECT_LE(res->body.size(), c.max_body);
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, TransportErrorKind::kTooLarge);
    EXPECT_EQ(res.error().text, "the answer was larger than the " + std::to_string(c.max_body) +
                                    " bytes this request reads");
  }
}

TEST(Runtime, SleepForEndsOnStop) {
  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // False means the stop cut the 60 s short after about 50 ms; true, below, means the full time
  // passed.
  EXPECT_FALSE(util::sleep_for(60s, stop.get_token()));
  t.join();
  EXPECT_TRUE(util::sleep_for(1ms, std::stop_source().get_token()));
}

}  // namespace
}  // namespace tamsolix::net
