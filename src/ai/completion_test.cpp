#include "ai/completion.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ai/ai_test_world.h"
#include "ai/prices.h"

namespace tamsolix::ai {
namespace {

using namespace std::chrono_literals;
using peers::AiPeer;
using peers::PeerResponse;

// Fills an AiProvider by hand instead of loading a stored connection, so a test can combine any
// wire, key and name. local also picks the timeout, and name matters for the price lookup and the
// usage row.
AiProvider provider_at(std::string base_url, Wire wire = Wire::kOpenAi,
                       std::optional<std::string> key = "sk-test", bool local = false,
                       std::string name = "openai") {
  AiProvider p;
  p.provider = std::move(name);
  p.base_url = std::move(base_url);
  p.api_key = std::move(key);
  p.timeout = local ? kLocalTimeout : kRemoteTimeout;
  p.wire = wire;
  p.local = local;
  return p;
}

peers::AiPeerOptions keyed(std::string key) {
  peers::AiPeerOptions o;
  o.key = std::move(key);
  return o;
}

// The smallest useful request: no system text and a limit of 16 output tokens. The default model
// name is the one the price tests store prices under.
CompletionRequest ask(std::string model = "asked-model") {
  return build_completion_request(std::move(model), std::nullopt, "Reply with: ready", 16);
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then reads back which it was. Without a listen call, connecting to that port is refused.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The socket stays open for the object's whole life, which keeps the port reserved so that no
  // other process can start listening on it during the test.
  ~RefusingPort() { ::close(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class CompletionCall : public AiWorld {};

// Every branch of the failure table, against the stand-in: the kind, the
// owner's sentence, how many requests reached the provider and the waits.
TEST_F(CompletionCall, FailureTable) {
  const auto ok = peers::openai_completion("asked-model", "ready");
  const auto e503 = peers::openai_error(503, "overloaded", "server_error");
  const auto e429 = peers::openai_error(429, "Rate limit reached", "requests");
  // One row of the table. The answers are played in order, one per request, so a case that expects
  // retries needs as many answers as requests.
  struct Case {
    std::string_view name;
    Wire wire;
    std::vector<PeerResponse> answers;
    std::string sentence;  // empty: the call succeeds
    std::size_t requests;
    // Milliseconds, one entry per pause: three requests give two entries, and an empty list goes
    // with a single request.
    std::vector<std::int64_t> waits;
  } cases[] = {
      {"401 openai",
       Wire::kOpenAi,
       {peers::openai_error(401, "Incorrect API key provided.")},
       "The provider refused the key. Check it was copied in full. (Incorrect API key provided.)",
       1,
       {}},
      {"403 anthropic",
       Wire::kAnthropic,
       {peers::anthropic_error(403, "permission_error", "Your key may not use this model.")},
       "The provider refused the key. Check it was copied in full. (Your key may not use this "
       "model.)",
       1,
       {}},
      {"404",
       Wire::kOpenAi,
       {peers::openai_error(404, "The model `nope` does not exist.", "invalid_request_error",
                            "model_not_found")},
       "The provider does not know this model name. (The model `nope` does not exist.)",
       1,
       {}},
      {"429 without free allowance",
       Wire::kOpenAi,
       {peers::gemini_error(429, "Quota exceeded for metric: free_tier_requests, limit: 0",
                            "RESOURCE_EXHAUSTED")},
       "This model has no free allowance on your key. Pick another model (a 'flash' model is "
       "usually free), or turn on billing with the provider. (Quota exceeded for metric: "
       "free_tier_requests, limit: 0)",
       1,
       {}},
      {"429 three times",
       Wire::kOpenAi,
       {e429, e429, e429},
       "The provider is limiting requests right now; try again later. (Rate limit reached)",
       3,
       {2000, 4000}},
      {"503 three times",
       Wire::kOpenAi,
       {e503, e503, e503},
       "The provider had a problem (HTTP 503); try again later. (overloaded)",
       3,
       {2000, 4000}},
      {"529 overloaded on anthropic",
       Wire::kAnthropic,
       {peers::anthropic_error(529, "overloaded_error", "Overloaded"),
        peers::anthropic_message("m", Json::array({peers::text_block("ready")}))},
       "",
       2,
       {2000}},
      {"503 then an answer", Wire::kOpenAi, {e503, ok}, "", 2, {2000}},
      {"Retry-After 31 ends at once",
       Wire::kOpenAi,
       {peers::with_retry_after(e429, "31")},
       "The provider is limiting requests right now; try again later. (Rate limit reached)",
       1,
       {}},
      {"Retry-After 30 is waited for",
       Wire::kOpenAi,
       {peers::with_retry_after(e429, "30"), ok},
       "",
       2,
       {30000}},
      {"Retry-After 0.5", Wire::kOpenAi, {peers::with_retry_after(e429, "0.5"), ok}, "", 2, {500}},
      {"Retry-After used, then the doubled wait",
       Wire::kOpenAi,
       {peers::with_retry_after(e503, "1"), e503, e503},
       "The provider had a problem (HTTP 503); try again later. (overloaded)",
       3,
       {1000, 4000}},
      {"Retry-After as a date counts as none",
       Wire::kOpenAi,
       {peers::with_retry_after(e503, "Wed, 21 Oct 2015 07:28:00 GMT"), ok},
       "",
       2,
       {2000}},
      {"400 plain text",
       Wire::kOpenAi,
       {peers::plain_answer(400, std::string(1000, 'b'))},
       "The provider rejected the request (HTTP 400): " + std::string(300, 'b'),
       1,
       {}},
      {"422 anthropic",
       Wire::kAnthropic,
       {peers::anthropic_error(422, "invalid_request_error", "max_tokens: too large")},
       "The provider rejected the request (HTTP 422): max_tokens: too large",
       1,
       {}},
      {"not JSON",
       Wire::kOpenAi,
       {peers::plain_answer(200, "<html>hi</html>")},
       "The provider sent an answer Tamsolix could not read: not JSON: parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: '<'",
       1,
       {}},
      {"null content",
       Wire::kOpenAi,
       {peers::openai_completion("asked-model", nullptr, "length")},
       "The provider sent an answer Tamsolix could not read: the model returned no text "
       "(finish_reason: length)",
       1,
       {}},
      {"no choices",
       Wire::kOpenAi,
       {PeerResponse::json(200, R"({"choices":[]})")},
       "The provider sent an answer Tamsolix could not read: no choices in the answer",
       1,
       {}},
      {"anthropic without content",
       Wire::kAnthropic,
       {PeerResponse::json(200, R"({"type":"message"})")},
       "The provider sent an answer Tamsolix could not read: no content in the answer",
       1,
       {}},
      {"anthropic thinking only",
       Wire::kAnthropic,
       {peers::anthropic_message("m", Json::array({{{"type", "thinking"}, {"thinking", "..."}}}),
                                 "max_tokens")},
       "The provider sent an answer Tamsolix could not read: the model returned no text "
       "(stop_reason: max_tokens)",
       1,
       {}},
      {"connection dropped three times",
       Wire::kOpenAi,
       {peers::dropped_connection(), peers::dropped_connection(), peers::dropped_connection()},
       "Could not reach the provider: Server returned nothing (no headers, no data)",
       3,
       {2000, 4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiPeer peer;
    for (const auto& a : c.answers) peer.script(a);
    RecordedWaits waits;
    // No job id and the usual first wait of 2 s, so a transient failure without a usable
    // Retry-After records 2000 and then 4000.
    auto got = request_completion(*data_, provider_at(peer.base_url(), c.wire), ask(), std::nullopt,
                                  kFirstWait, {}, waits.fn());
    if (c.sentence.empty()) {
      EXPECT_TRUE(got) << ai_error_text(got.error());
    } else {
      // A fatal check, because the next line reads the error, which a successful result does not
      // have. It ends the whole test, so later cases do not run after it fails.
      ASSERT_FALSE(got);
      EXPECT_EQ(ai_error_text(got.error()), c.sentence);
    }
    EXPECT_EQ(peer.requests().size(), c.requests);
    EXPECT_EQ(waits.waits(), c.waits);
  }
  // Only answered calls left a usage row.
  EXPECT_EQ(usage_rows().size(), 5u);
}

// The limit applies to the caller's own wait as well as to Retry-After: 31 s is above 30 s, so the
// first failure is returned as it stands, with no pause and no second request.
TEST_F(CompletionCall, OwnWaitBeyondThirtySecondsEndsTheCall) {
  AiPeer peer;
  peer.script(peers::openai_error(503, "busy", "server_error"));
  RecordedWaits waits;
  auto got = request_completion(*data_, provider_at(peer.base_url()), ask(), std::nullopt,
                                std::chrono::seconds(31), {}, waits.fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(ai_error_text(got.error()),
            "The provider had a problem (HTTP 503); try again later. (busy)");
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(waits.waits().empty());
}

TEST_F(CompletionCall, SlowProviderTimesOutOnEveryAttempt) {
  AiPeer peer;
  // One held answer per attempt, since a retry takes the next one from the script. The hold of 60
  // s is far beyond the 300 ms limit set below, so no attempt can receive its answer.
  for (int i = 0; i < 3; ++i) {
    peer.script(peers::held_for(peers::openai_completion("m", "late"), 60s));
  }
  AiProvider p = provider_at(peer.base_url());
  p.timeout = 300ms;  // the product's 60 s, shortened for the test
  RecordedWaits waits;
  auto got = request_completion(*data_, p, ask(), std::nullopt, kFirstWait, {}, waits.fn());
  ASSERT_FALSE(got);
  // A timeout counts as transient, which is why all three attempts are made before the call gives
  // up. With the waits only recorded, the test takes roughly three times 300 ms.
  EXPECT_EQ(got.error().kind, AiErrorKind::kTransient);
  EXPECT_EQ(ai_error_text(got.error()), "Could not reach the provider: no answer in time");
  EXPECT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(waits.waits(), (std::vector<std::int64_t>{2000, 4000}));
}

TEST_F(CompletionCall, RefusedConnectionIsTriedThreeTimes) {
  RefusingPort port;
  RecordedWaits waits;
  auto got = request_completion(*data_, provider_at(port.base_url(), Wire::kOpenAi, {}, true),
                                ask(), std::nullopt, kFirstWait, {}, waits.fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(ai_error_text(got.error()),
            "Could not reach the provider: connection refused (is the provider or local model "
            "running?)");
  EXPECT_EQ(waits.waits(), (std::vector<std::int64_t>{2000, 4000}));
}

// The call blocks its thread, so it runs in a second one while the test thread requests the stop.
// The future is declared after peer and stop and is therefore destroyed first; its destructor
// waits for the call, so the references captured by the lambda stay valid even when a check ends
// the test early.
TEST_F(CompletionCall, StopEndsAHeldRequestWithoutRetrying) {
  AiPeer peer;
  peer.script(peers::held_for(peers::openai_completion("m", "late"), 60s));
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&] {
    return request_completion(*data_, provider_at(peer.base_url()), ask(), std::nullopt, kFirstWait,
                              stop.get_token());
  });
  ASSERT_TRUE(peer.wait_for_requests(1, 30s));
  stop.request_stop();
  // The 30 s allowed here are shorter than the 60 s hold, so a call that ignored the stop would
  // fail this check instead of passing late.
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  auto got = call.get();
  ASSERT_FALSE(got);
  // A stop is not a transient kind, so the retry loop ends without a pause and the log below shows
  // a single request.
  EXPECT_EQ(got.error().kind, AiErrorKind::kOther);
  EXPECT_EQ(ai_error_text(got.error()), "the AI call was stopped");
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(CompletionCall, StopEndsTheWaitBetweenAttempts) {
  AiPeer peer;
  // The real wait of 30 s, which only the stop can end within the test.
  peer.script(peers::with_retry_after(peers::openai_error(503, "busy", "server_error"), "30"));
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&] {
    return request_completion(*data_, provider_at(peer.base_url()), ask(), std::nullopt, kFirstWait,
                              stop.get_token());
  });
  // Returns once the request has arrived, which may be just before the pause begins. A stop that
  // lands that early is reported with the same sentence, so the checks below do not depend on the
  // exact moment.
  ASSERT_TRUE(peer.wait_for_requests(1, 30s));
  stop.request_stop();
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(ai_error_text(got.error()), "the AI call was stopped");
  // A pause that ran its full 30 s would be followed by a second request, so the count shows that
  // the wait was cut short.
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(CompletionCall, RequestsAsEachApiDocumentsThem) {
  AiPeer peer(keyed("sk-test"));
  auto request = build_completion_request("claude-x", std::string("Be brief."), "Hello", 64);
  auto anthropic = request_completion(*data_, provider_at(peer.base_url(), Wire::kAnthropic),
                                      request, std::nullopt, kFirstWait);
  ASSERT_TRUE(anthropic) << ai_error_text(anthropic.error());
  auto openai = request_completion(*data_, provider_at(peer.base_url(), Wire::kOpenAi), request,
                                   std::nullopt, kFirstWait);
  ASSERT_TRUE(openai) << ai_error_text(openai.error());

  // The calls ran one after the other, so entry 0 is the Anthropic request and entry 1 the OpenAI
  // one.
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/messages");
  EXPECT_EQ(log[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(log[0].header("anthropic-version"), "2023-06-01");
  // Each dialect carries the key in its own header. The absence of the other header is checked
  // too, here and for the second request.
  EXPECT_EQ(log[0].header("authorization"), std::nullopt);
  EXPECT_EQ(Json::parse(log[0].body)["system"], "Be brief.");
  EXPECT_EQ(log[1].target, "/v1/chat/completions");
  EXPECT_EQ(log[1].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(log[1].header("x-api-key"), std::nullopt);
  // The 64 is the last argument of build_completion_request above, sent under the field name this
  // wire uses for the output limit.
  EXPECT_EQ(Json::parse(log[1].body)["max_completion_tokens"], 64);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "Tamsolix/0.1.0");
  }

  EXPECT_EQ(anthropic->completion.text, "ready");
  EXPECT_EQ(anthropic->completion.in_tokens, 12u);
  EXPECT_EQ(anthropic->completion.out_tokens, 3u);
}

TEST_F(CompletionCall, WrongKeyIsRefusedByTheStandIn) {
  AiPeer peer(keyed("sk-right"));
  auto got = request_completion(*data_, provider_at(peer.base_url(), Wire::kAnthropic, "sk-wrong"),
                                ask(), std::nullopt, kFirstWait);
  ASSERT_FALSE(got);
  EXPECT_EQ(ai_error_text(got.error()),
            "The provider refused the key. Check it was copied in full. (invalid x-api-key)");
}

TEST_F(CompletionCall, UsageRowsAndCosts) {
  // The one stored price, for openai and asked-model: 1.0 in and 2.0 out per million tokens. With
  // the usage below, that is (1000 * 1.0 + 500 * 2.0) / 1,000,000 = 0.002. The gemini case uses
  // the same model name and still finds no price, because the provider is part of the lookup.
  ASSERT_TRUE(set_price(*data_, "openai", "asked-model", 1.0, 2.0));
  const Json usage = {{"prompt_tokens", 1000}, {"completion_tokens", 500}};
  struct Case {
    std::string_view name;
    std::string provider;
    bool local;
    std::optional<std::string> job;
    PeerResponse answer;
    // Empty means the cost is unknown, which is different from 0.0: the last case has a price but
    // no tokens, so its cost is known and zero.
    std::optional<double> cost;
    // The name the answer gives, which is what the row keeps. In the dated case it differs from
    // the requested name, and the price is still found under the requested one.
    std::string row_model;
    std::int64_t in, out;
  } cases[] = {
      {"local costs nothing", "ollama", true, "inbox-triage",
       peers::openai_completion("asked-model", "ready", "stop", usage), 0.0, "asked-model", 1000,
       500},
      {"remote without a price", "gemini", false, std::nullopt,
       peers::openai_completion("asked-model", "ready", "stop", usage), std::nullopt, "asked-model",
       1000, 500},
      {"stored price", "openai", false, "ai-check",
       peers::openai_completion("asked-model", "ready", "stop", usage), 0.002, "asked-model", 1000,
       500},
      {"priced as asked, recorded as answered", "openai", false, "ai-check",
       peers::openai_completion("asked-model-2025-01-01", "ready", "stop", usage), 0.002,
       "asked-model-2025-01-01", 1000, 500},
      {"reported cost wins", "openrouter", false, "ai-check",
       peers::openai_completion(
           "asked-model", "ready", "stop",
           {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"cost", 0.0123}}),
       0.0123, "asked-model", 10, 5},
      // A negative cost would lower the month's spend below the cap.
      {"negative reported cost is unknown", "openrouter", false, "ai-check",
       peers::openai_completion(
           "asked-model", "ready", "stop",
           {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"cost", -50.0}}),
       std::nullopt, "asked-model", 10, 5},
      {"negative cost of a model on this computer is unknown too", "ollama", true, "ai-check",
       peers::openai_completion(
           "asked-model", "ready", "stop",
           {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"cost", -1.0}}),
       std::nullopt, "asked-model", 10, 5},
      {"no usage reported", "openai", false, "ai-check",
       peers::openai_completion("asked-model", "ready", "stop", nullptr), 0.0, "asked-model", 0, 0},
  };
  AiPeer peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the row of the case before, so that the check for exactly one row holds for each
    // case.
    exec("DELETE FROM ai_usage");
    peer.script(c.answer);
    auto got = request_completion(
        *data_, provider_at(peer.base_url(), Wire::kOpenAi, "k", c.local, c.provider), ask(), c.job,
        kFirstWait);
    ASSERT_TRUE(got) << ai_error_text(got.error());
    // Exact comparison works here: 2000 / 1,000,000 rounds to the same double as the literal
    // 0.002, and the reported cost is passed through without arithmetic.
    EXPECT_EQ(got->cost_usd, c.cost);
    auto rows = usage_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].job_id, c.job);
    EXPECT_EQ(rows[0].provider, c.provider);
    EXPECT_EQ(rows[0].model, c.row_model);
    EXPECT_EQ(rows[0].in_tokens, c.in);
    EXPECT_EQ(rows[0].out_tokens, c.out);
    if (c.cost) {
      // Must be fatal, since the next line dereferences the stored cost.
      ASSERT_TRUE(rows[0].cost_usd);
      EXPECT_DOUBLE_EQ(*rows[0].cost_usd, *c.cost);
    } else {
      // An unknown cost is stored as NULL rather than 0, so it can still be told apart from a free
      // call.
      EXPECT_EQ(rows[0].cost_usd, std::nullopt);
    }
  }
}

// The stored price has an input but no output. That leaves the cost unknown, as if no price were
// stored, and does not fail a call the provider has answered.
TEST_F(CompletionCall, UnreadablePriceCountsAsUnknown) {
  exec(R"(INSERT INTO settings(key, value) VALUES ('price.openai.asked-model', '{"input":1}'))");
  AiPeer peer;
  auto got =
      request_completion(*data_, provider_at(peer.base_url()), ask(), std::nullopt, kFirstWait);
  ASSERT_TRUE(got) << ai_error_text(got.error());
  EXPECT_EQ(got->cost_usd, std::nullopt);
}

TEST_F(CompletionCall, AnsweredCallFailsWhenItsUsageCannotBeStored) {
  // Dropping the table makes the insert fail after the provider has answered, which reaches the
  // last way request_completion can fail.
  exec("DROP TABLE ai_usage");
  AiPeer peer;
  auto got =
      request_completion(*data_, provider_at(peer.base_url()), ask(), "ai-check", kFirstWait);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AiErrorKind::kOther);
  EXPECT_EQ(ai_error_text(got.error()), "no such table: ai_usage");
  // A single request: the insert comes after the retry loop, so a database failure never sends the
  // prompt again.
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
}  // namespace tamsolix::ai
