// The HTTP endpoint over real sockets on 127.0.0.1.

#include "mcp/endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "jobs/engine_fixture_for_test.h"
#include "mcp/asks.h"
#include "mcp/connector_settings.h"
#include "mcp/http_for_test.h"
#include "mcp/request.h"
#include "mcp/state_for_test.h"
#include "mcp/status.h"
#include "mcp/texts.h"
#include "support/approval_doubles.h"

namespace tamsolix::mcp {
namespace {

using testing::ConnectorWorld;
using testing::http_request;
using testing::RawClient;

// Runs the connector's server and talks to it through real sockets, checking the exact status,
// headers and body that come back. The fixture starts a server for each test, keeps its port and
// key, and builds request heads from both. Tests of a single answer send it through post or
// exchange on a connection of its own, while tests of how long a connection lives hold their own
// RawClient. The state in world_ is shared with the running server, so a test can replace the key,
// stop the server or read sessions and asks while a connection is open.
class Endpoint : public ::testing::Test {
 protected:
  Endpoint() {
    // Port 0 lets the system pick a free port, so the tests need no fixed one. The real port is
    // known only from the result of the start.
    world_.set(texts::kPortSetting, "0");
    auto started = start_mcp_server(world_.state);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. After a failed start port_ is 0 and the test goes on to fail at its
    // connections.
    EXPECT_TRUE(started) << started.error();
    port_ = started ? *started : 0;
    key_ = mcp_key(*world_.state);
  }
  ~Endpoint() override {
    // Both limits are set through free functions and are not part of the fixture, so a value set
    // by one test would hold for the next one in the same process. The destructor runs even when
    // an ASSERT has left the test body early.
    set_head_time_limit_for_testing(kHeadTimeLimit);
    set_max_connections_for_testing(kMaxConnections);
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }
  std::string auth() const { return "Authorization: Bearer " + key_; }
  // Built from port_ and key_ anew at each call. After a key change this still gives the old key
  // until the test reads key_ again, and several tests rely on that.
  std::vector<std::string> good_head() const { return {host(), auth()}; }

  // One request on a connection of its own.
  testing::RawResponse exchange(const std::string& bytes, bool head_request = false) {
    RawClient c(port_);
    EXPECT_TRUE(c.connected());
    // A refusal may come before the whole request was sent.
    (void)c.send(bytes);
    // The answer to a HEAD request may announce a length but carries no body, so the reader has to
    // be told which kind of request was sent.
    auto r = c.read_response(std::chrono::seconds(10), head_request);
    EXPECT_TRUE(r);
    // Without an answer the failure is already recorded. The default response lets the caller's
    // comparisons run on instead of reading an empty optional.
    return r ? *r : testing::RawResponse{};
  }
  testing::RawResponse post(std::string_view body, std::vector<std::string> head = {}) {
    // An empty list stands for the good head, so a request with no header lines at all has to go
    // through exchange.
    if (head.empty()) head = good_head();
    return exchange(http_request("POST", "/mcp", head, body));
  }

  ConnectorWorld world_;
  std::uint16_t port_ = 0;
  std::string key_;
};

// Only ASCII letters change: "aB3" becomes "Ab3". The key has to hold at least one letter, or the
// row "key in another case" would send the right key.
std::string swapped_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Some rows are wrong in several ways at once, and the status shows which check comes first. The
// path (404) is judged before the host (403), the host before the key (401), and the key before
// the method (405): a GET without a key gets 401, not 405.
TEST_F(Endpoint, RefusalsComeInTheirOrder) {
  struct Case {
    std::string_view name;
    std::string method, target;
    // No value means the header line is not sent, while an empty string sends the line with
    // nothing in it. The two differ for the origin: without the line a request passes, with an
    // empty one it is refused.
    std::optional<std::string> host, origin, authorization;
    int status;
    std::string body;
    // A header the answer must carry with this value. Rows without it must have neither an Allow
    // header nor a session id.
    std::optional<std::pair<std::string, std::string>> extra = std::nullopt;
  };
  const std::string good = "Bearer " + key_;
  const std::string port_host = "127.0.0.1:" + std::to_string(port_);
  // The Allow header lists DELETE as well, although the body of the same answer says "POST only".
  // The DELETE rows at the end show that it is served.
  const auto allow = std::pair<std::string, std::string>{"allow", "POST, DELETE"};
  const std::string not_found = R"({"error":"not found"})";
  const std::string host_refused = R"({"error":"host not allowed"})";
  const std::string wrong_key = R"({"error":"wrong or missing key"})";
  const std::string post_only = R"({"error":"POST only"})";
  // Rows that probe an accepted path, host or scheme use GET, PUT or OPTIONS, so a 405 proves that
  // the path, host and key checks were passed and no body is needed. The port in the Host header
  // need not be the server's own: 80, 99999 and an empty port all pass, but "80a" does not.
  Case cases[] = {
      {"GET with host and key", "GET", "/mcp", port_host, {}, good, 405, post_only, allow},
      {"GET without key", "GET", "/mcp", port_host, {}, {}, 401, wrong_key},
      {"path first, whatever else is wrong",
       "GET",
       "/",
       "evil.example",
       "https://x",
       {},
       404,
       not_found},
      {"upper-case path", "POST", "/MCP", port_host, {}, good, 404, not_found},
      {"trailing slash", "POST", "/mcp/", port_host, {}, good, 404, not_found},
      {"query ignored", "PUT", "/mcp?x=1", port_host, {}, good, 405, post_only, allow},
      {"absolute form judged by its path",
       "PUT",
       "http://evil.example/mcp",
       port_host,
       {},
       good,
       405,
       post_only,
       allow},
      {"absolute form without path",
       "PUT",
       "http://127.0.0.1",
       port_host,
       {},
       good,
       404,
       not_found},
      {"host localhost", "OPTIONS", "/mcp", "localhost", {}, good, 405, post_only, allow},
      {"host mixed case with port",
       "OPTIONS",
       "/mcp",
       "LocalHost:80",
       {},
       good,
       405,
       post_only,
       allow},
      {"host colon without port", "OPTIONS", "/mcp", "localhost:", {}, good, 405, post_only, allow},
      {"host with a port out of range",
       "OPTIONS",
       "/mcp",
       "127.0.0.1:99999",
       {},
       good,
       405,
       post_only,
       allow},
      {"host IPv6 with port", "POST", "/mcp", "[::1]:47616", {}, good, 403, host_refused},
      {"host IPv6", "POST", "/mcp", "::1", {}, good, 403, host_refused},
      {"host with final dot", "POST", "/mcp", "localhost.", {}, good, 403, host_refused},
      {"host port with a letter", "POST", "/mcp", "localhost:80a", {}, good, 403, host_refused},
      {"host with two ports", "POST", "/mcp", "127.0.0.1:80:80", {}, good, 403, host_refused},
      {"empty host", "POST", "/mcp", "", {}, good, 403, host_refused},
      {"missing host", "POST", "/mcp", std::nullopt, {}, good, 403, host_refused},
      {"foreign host before the key", "POST", "/mcp", "evil.example", {}, {}, 403, host_refused},
      {"host with a byte outside ASCII",
       "POST",
       "/mcp",
       "localhost\xc3\xa9",
       {},
       good,
       403,
       host_refused},
      {"origin null", "POST", "/mcp", port_host, "null", good, 403,
       R"({"error":"browser requests are not allowed"})"},
      {"empty origin", "POST", "/mcp", port_host, "", good, 403,
       R"({"error":"browser requests are not allowed"})"},
      // The scheme's case does not count in HTTP; the key's does.
      {"bearer in lower case",
       "GET",
       "/mcp",
       port_host,
       {},
       "bearer " + key_,
       405,
       post_only,
       allow},
      {"BEARER in capitals", "GET", "/mcp", port_host, {}, "BEARER " + key_, 405, post_only, allow},
      {"key in another case",
       "POST",
       "/mcp",
       port_host,
       {},
       "Bearer " + swapped_case(key_),
       401,
       wrong_key},
      {"two spaces", "POST", "/mcp", port_host, {}, "Bearer  " + key_, 401, wrong_key},
      {"key one longer", "POST", "/mcp", port_host, {}, good + "x", 401, wrong_key},
      {"key one shorter",
       "POST",
       "/mcp",
       port_host,
       {},
       good.substr(0, good.size() - 1),
       401,
       wrong_key},
      {"Bearer alone", "POST", "/mcp", port_host, {}, "Bearer ", 401, wrong_key},
      {"DELETE with the key", "DELETE", "/mcp", port_host, {}, good, 200, "{}"},
      {"DELETE without the key", "DELETE", "/mcp", port_host, {}, {}, 401, wrong_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> head;
    if (c.host) head.push_back("Host: " + *c.host);
    if (c.origin) head.push_back("Origin: " + *c.origin);
    if (c.authorization) head.push_back("Authorization: " + *c.authorization);
    // A connection for each row, since the refusals before the key close theirs.
    auto r = exchange(http_request(c.method, c.target, head));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_TRUE(r.header("date"));
    // A refusal before the key ends the connection; after it, the
    // connection stays for the next request.
    bool before_key = c.status == 404 || c.status == 403 || c.status == 401;
    // A missing header compares unequal to "close", so for the 405 and 200 rows this holds with no
    // Connection header at all.
    EXPECT_EQ(r.header("connection") == "close", before_key);
    if (c.extra) {
      EXPECT_EQ(r.header(c.extra->first), c.extra->second);
    } else {
      // The DELETE answered with 200 comes through here too: it must not hand out a session id.
      EXPECT_FALSE(r.header("allow"));
      EXPECT_FALSE(r.header("mcp-session-id"));
    }
  }
}

TEST_F(Endpoint, HeadIsRefusedWithoutBodyBytes) {
  RawClient c(port_);
  ASSERT_TRUE(c.send(http_request("HEAD", "/mcp", good_head())));
  // Body bytes sent by mistake would stay in the stream and stand in front of the next answer,
  // which is why the ping below goes over the same connection.
  auto r = c.read_response(std::chrono::seconds(5), /*head_request=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->header("allow"), "POST, DELETE");
  // The connection is still in step: a ping right after is answered normally.
  ASSERT_TRUE(c.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  auto ping = c.read_response();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Endpoint, BodyLimitIsExactlyOneMebibyte) {
  // A JSON text padded with blanks to the exact size.
  auto body_of = [](std::size_t size) {
    std::string b = R"({"id":1,"method":"ping"})";
    // Blanks after a JSON value are allowed, so the text still parses. The size must not be below
    // the 24 bytes of the ping, since the subtraction is unsigned; for 1048576 it adds 1048552
    // blanks.
    b.append(size - b.size(), ' ');
    return b;
  };
  // 1048576 is 1024 * 1024. The normal ping answer shows that a body of exactly this size is still
  // read and run, and one byte more gives 413.
  auto at_limit = post(body_of(1048576));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  auto over = post(body_of(1048577));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"error":"too large"})");
  // Without the key the size is never looked at.
  auto no_key = post(body_of(2000000), {host()});
  EXPECT_EQ(no_key.status, 401);
}

// A chunked request has no Content-Length, so its size only shows while the body is being read.
// The total counts the data alone, not the size lines between the chunks.
TEST_F(Endpoint, ChunkedBodiesCountAgainstTheLimitToo) {
  auto chunked = [&](std::size_t total) {
    std::string bytes = "POST /mcp HTTP/1.1\r\n" + host() + "\r\n" + auth() +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string first = R"({"id":1,"method":"ping"})";
    std::size_t left = total - first.size();
    auto chunk = [&](const std::string& data) {
      char size[32];
      // Chunk sizes are written in hexadecimal: the first chunk of 24 bytes gets the line "18", a
      // full one of 65536 bytes gets "10000".
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      bytes += size + data + "\r\n";
    };
    chunk(first);
    // For a total of 1048576 there are 1048552 blanks left after the ping: 15 chunks of 65536 and
    // a last one of 65512. One byte over the limit makes the last one 65513.
    while (left > 0) {
      std::size_t n = std::min<std::size_t>(left, 65536);
      chunk(std::string(n, ' '));
      left -= n;
    }
    // A chunk of size zero and an empty line end the body. Without them the server would go on
    // waiting for more.
    bytes += "0\r\n\r\n";
    return bytes;
  };
  EXPECT_EQ(exchange(chunked(1048576)).status, 200);
  EXPECT_EQ(exchange(chunked(1048577)).status, 413);
  // "zz" is no hexadecimal size. A body whose chunks cannot be read gets the same 413 as one that
  // is too large.
  auto broken = exchange("POST /mcp HTTP/1.1\r\n" + host() + "\r\n" + auth() +
                         "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  EXPECT_EQ(broken.status, 413);
}

// The comma goes before each message but the first, so n = 0 gives "[]" and n = 2 gives two
// messages with one comma. The ids are all 1, which also shows that repeated ids in a batch are
// each answered.
std::string batch_of_pings(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string(R"({"id":1,"method":"ping"})");
  return out + "]";
}

// Must match the server's text byte for byte, including the order of the keys, because the test
// compares strings and not parsed JSON.
std::string answers_to_pings(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string(R"({"id":1,"jsonrpc":"2.0","result":{}})");
  return out + "]";
}

TEST_F(Endpoint, BodiesAndBatches) {
  // The id is null because a text that does not parse has no id to give back.
  const std::string parse_error =
      R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // A lone message is answered with an object, a batch with an array even when it holds one
  // message. If nothing in the body needs an answer, the result is 202 with an empty body; that
  // covers an empty batch and a bare number. A message with "id": null is still answered, unlike
  // one without an id.
  struct Case {
    std::string_view name;
    std::string body;
    int status;
    // Compared as exact text, which matters for the ids: they must come back as the client wrote
    // them. Passed through a floating-point number, 1e3 could return as 1000.0, and the 30-digit
    // id would lose digits.
    std::string answer;
  } cases[] = {
      {"empty body", "", 400, parse_error},
      {"lone brace", "{", 400, parse_error},
      {"two values", "{}{}", 400, parse_error},
      {"empty batch", "[]", 202, ""},
      {"one notification", R"({"method":"notifications/initialized"})", 202, ""},
      {"notifications only",
       R"([{"method":"notifications/initialized"},{"method":"notifications/x"}])", 202, ""},
      {"batch of one", R"([{"id":1,"method":"ping"}])", 200,
       R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
      {"single message", R"({"id":1,"method":"ping"})", 200,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"batch keeps order, skips what needs no answer",
       R"([{"id":"b","method":"ping"},7,{"method":"ping","id":null},{"id":3,"method":"nope"}])",
       200,
       R"([{"id":"b","jsonrpc":"2.0","result":{}},{"id":null,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found: nope"},"id":3,"jsonrpc":"2.0"}])"},
      {"a number", "12", 202, ""},
      {"id beyond 64 bits", R"({"id":123456789012345678901234567890,"method":"ping"})", 200,
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {"id with an exponent", R"({"id":1e3,"method":"ping"})", 200,
       R"({"id":1e3,"jsonrpc":"2.0","result":{}})"},
      {"ids as written in a batch, errors too",
       R"([{"id":-1.50E+2,"method":"nope"},{"id":2,"method":"ping"},{"id":5e-1,"method":"ping"}])",
       200,
       R"([{"error":{"code":-32601,"message":"Method not found: nope"},"id":-1.50E+2,"jsonrpc":"2.0"},)"
       R"({"id":2,"jsonrpc":"2.0","result":{}},{"id":5e-1,"jsonrpc":"2.0","result":{}}])"},
      {"the later of two ids", R"({"id":1e3,"method":"ping","id":7})", 200,
       R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {"a float id inside params is not the id",
       R"({"id":"x","method":"ping","params":{"id":1e3}})", 200,
       R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {"a batch at the limit", batch_of_pings(kMaxBatch), 200, answers_to_pings(kMaxBatch)},
      {"a batch over the limit", batch_of_pings(kMaxBatch + 1), 400,
       R"({"error":{"code":-32600,"message":"Batch too large: at most 100 messages"},"id":null,"jsonrpc":"2.0"})"},
  };
  // The rows at the batch limit are built from kMaxBatch, but the expected refusal spells out 100,
  // so that text needs a look whenever the constant changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // None of the bodies holds an initialize, so no answer may open a session.
    EXPECT_FALSE(r.header("mcp-session-id"));
  }
}

TEST_F(Endpoint, SessionsFromInitializeAndDelete) {
  // Both messages open a session, but one answer has room for one session id. The header names the
  // later session, "second", while the count shows that the first exists too.
  auto two = post(R"([{"id":1,"method":"initialize","params":{"clientInfo":{"name":"first"}}},)"
                  R"({"id":2,"method":"initialize","params":{"clientInfo":{"name":"second"}}}])");
  ASSERT_EQ(two.status, 200);
  auto id = two.header("mcp-session-id");
  ASSERT_TRUE(id);
  EXPECT_EQ(world_.state->session_client(*id), "second");
  EXPECT_EQ(world_.state->session_count(), 2u);

  // A notification batch holding an initialize: 200 with its answer.
  auto alone = post(R"({"method":"initialize"})");
  EXPECT_EQ(alone.status, 200);
  EXPECT_TRUE(alone.header("mcp-session-id"));
  EXPECT_EQ(world_.state->session_count(), 3u);

  auto gone = exchange(http_request("DELETE", "/mcp", {host(), auth(), "Mcp-Session-Id: " + *id}));
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, "{}");
  // Only the named session is gone. The one called "first" and the one made by the lone initialize
  // remain.
  EXPECT_FALSE(world_.state->session_client(*id));
  // Deleting an unknown session, or naming none, is answered with 200 as well.
  auto unknown = exchange(http_request("DELETE", "/mcp", {host(), auth(), "mcp-session-id: 0123"}));
  EXPECT_EQ(unknown.status, 200);
  auto none = exchange(http_request("DELETE", "/mcp", good_head()));
  EXPECT_EQ(none.status, 200);
  // Three sessions were made and one was deleted, so the DELETE with an unknown id and the one
  // without an id removed nothing.
  EXPECT_EQ(world_.state->session_count(), 2u);
}

TEST_F(Endpoint, PipelinedRequestsAreAnsweredInOrder) {
  RawClient c(port_);
  // Both requests go out in one send, so the server may read the start of the second together with
  // the first and has to keep those bytes. The different ids show which answer is which.
  std::string both = http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})") +
                     http_request("POST", "/mcp?x=1", good_head(), R"({"id":2,"method":"ping"})");
  ASSERT_TRUE(c.send(both));
  auto first = c.read_response();
  auto second = c.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(second->body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Endpoint, ANewKeyHoldsFromTheNextRequestOn) {
  RawClient c(port_);
  ASSERT_TRUE(c.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  auto first = c.read_response();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  // Changes the key and leaves open connections alone. key_ is not read again on purpose, so the
  // next request still carries the old key; its 401 shows that passing once does not cover later
  // requests on the connection.
  replace_mcp_key(*world_.state);
  ASSERT_TRUE(c.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(Endpoint, SlowHeadsAreClosedOnlyBeforeTheKeyTest) {
  // Set before either client connects, so both connections start under the short limit.
  set_head_time_limit_for_testing(std::chrono::milliseconds(300));
  RawClient silent(port_);
  // The empty line that ends a head is missing, so this request never gets as far as the key test.
  ASSERT_TRUE(silent.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n"));
  // The wait of 5 seconds is shorter than the normal limit of 10, so a close within it comes from
  // the 300 ms set above.
  EXPECT_TRUE(silent.closed_by_server(std::chrono::seconds(5)));

  RawClient keyed(port_);
  ASSERT_TRUE(keyed.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  ASSERT_TRUE(keyed.read_response());
  // Idle after the key test: no time limit.
  EXPECT_FALSE(keyed.closed_by_server(std::chrono::milliseconds(900)));
  ASSERT_TRUE(keyed.send(http_request("POST", "/mcp", good_head(), R"({"id":2,"method":"ping"})")));
  auto r = keyed.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Endpoint, ConnectionsBeyondTheCapAreClosed) {
  set_max_connections_for_testing(2);
  RawClient a(port_), b(port_);
  // The pings matter: a connection that has passed the current key keeps its place, while one that
  // has not can be closed to make room for a newcomer.
  ASSERT_TRUE(a.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  ASSERT_TRUE(b.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  // Once both answers are read, both places are known to be taken before the third client
  // connects.
  ASSERT_TRUE(a.read_response());
  ASSERT_TRUE(b.read_response());
  RawClient third(port_);
  EXPECT_TRUE(third.closed_by_server());
}

TEST_F(Endpoint, StopClosesIdleConnectionsAndFinishesAnsweringOnes) {
  RawClient idle(port_);
  ASSERT_TRUE(idle.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
  ASSERT_TRUE(idle.read_response());

  // A request whose body is still on its way when the stop comes.
  RawClient answering(port_);
  std::string body = R"({"id":9,"method":"ping"})";
  std::string bytes = http_request("POST", "/mcp", good_head(), body);
  // The whole head and all but the last 5 bytes of the body go out, so the server has a request it
  // can neither answer nor treat as idle.
  ASSERT_TRUE(answering.send(bytes.substr(0, bytes.size() - 5)));
  // Gives the server time to take in the head. If the stop came first, this connection could look
  // as idle as the other one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  stop_mcp_server(*world_.state);
  EXPECT_TRUE(idle.closed_by_server());
  ASSERT_TRUE(answering.send(bytes.substr(bytes.size() - 5)));
  auto r = answering.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"id":9,"jsonrpc":"2.0","result":{}})");
  // The request begun before the stop is still answered, and the header tells the client that
  // nothing more will be served on this connection.
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(answering.closed_by_server());

  // The listening socket closes: new connections are refused.
  bool refused = false;
  // The socket need not be closed yet when the stop returns, so this tries again for up to 100 *
  // 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && !refused; ++i) {
    RawClient late(port_);
    refused = !late.connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
}

TEST_F(Endpoint, AStopEndsARequestWhoseBodyStalls) {
  RawClient stalled(port_);
  std::string bytes = http_request("POST", "/mcp", good_head(), std::string(100, ' '));
  // Only 10 of the 100 announced body bytes are sent, and the rest never follow. A stop may wait
  // for a body on its way, but not without end.
  ASSERT_TRUE(stalled.send(bytes.substr(0, bytes.size() - 90)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop_mcp_server(*world_.state);
  EXPECT_TRUE(stalled.closed_by_server(std::chrono::seconds(15)));
}

// Connections that never pass the key, kept at the connection cap the way a
// local program without the key could: taking back every place it lost.
// Keyed ones pass the key they are given with one ping each and stay idle.
// They take back their places when the test says so, never while its keyed
// client comes in: that client is safe until 63 newcomers have come after
// it, and reconnecting on their own the hogs would race its request, so on
// a busy machine the scheduler rather than the cap would decide the case.
class Hogs {
 public:
  // kSilent sends nothing. kRefused sends a complete request without a key, whose refusal ends the
  // connection, so the next fill finds the place free again. kKeyed uses the head it was given.
  enum class Kind { kSilent, kRefused, kKeyed };
  Hogs(std::uint16_t port, Kind kind, std::vector<std::string> keyed_head = {})
      : port_(port), kind_(kind), keyed_head_(std::move(keyed_head)), slots_(kMaxConnections) {}
  // Takes every place again whose connection was closed; the first time, all.
  void fill() {
    for (auto& slot : slots_) {
      // An empty slot has not been used yet. One that is still open is left alone, so a second
      // call only replaces what the server has closed.
      if (slot && !slot->closed_now()) continue;
      slot = std::make_unique<RawClient>(port_);
      if (kind_ == Kind::kRefused)
        (void)slot->send("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
      if (kind_ == Kind::kKeyed) {
        (void)slot->send(http_request("POST", "/mcp", keyed_head_, R"({"id":1,"method":"ping"})"));
        // Waits for each answer before opening the next connection, so the places are taken one
        // after another and each ping is settled when fill returns.
        auto r = slot->read_response(std::chrono::seconds(10));
        // Counts over all calls of fill. Once the key has been replaced, the pings with the old
        // head are refused and no longer add to it.
        if (r && r->status == 200) ++keyed_;
      }
    }
  }
  // How many keyed pings were answered 200.
  int keyed() const { return keyed_; }

 private:
  std::uint16_t port_;
  Kind kind_;
  // A copy made at construction. The hogs go on using the old key even after the test has taken up
  // the new one.
  std::vector<std::string> keyed_head_;
  std::vector<std::unique_ptr<RawClient>> slots_;
  int keyed_ = 0;
};

TEST_F(Endpoint, AKeyedClientGetsThroughConnectionsWithoutTheKey) {
  struct Row {
    std::string_view name;
    Hogs::Kind kind;
    // The hogs passed the key, which is then replaced: what the owner does
    // on learning that the key leaked.
    bool key_replaced = false;
  };
  const Row rows[] = {
      {"silent", Hogs::Kind::kSilent},
      {"refused requests", Hogs::Kind::kRefused},
      {"idle after passing a key since replaced", Hogs::Kind::kKeyed, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A server of its own: the connections of the row before may not have
    // ended yet, and a keyed client among them would still hold its place.
    stop_mcp_server(*world_.state);
    auto started = start_mcp_server(world_.state);
    ASSERT_TRUE(started) << started.error();
    // The new server may get another port, and both the hogs and good_head depend on this value.
    port_ = *started;
    Hogs hogs(port_, row.kind, good_head());
    hogs.fill();
    if (row.key_replaced) {
      // Every place must really have been held by a keyed connection before the key changes, or
      // this row would test no more than the refused one.
      ASSERT_EQ(hogs.keyed(), kMaxConnections);
      mcp_new_key(*world_.state);
      key_ = mcp_key(*world_.state);
    }
    // With the places filled again in each round, the keyed client is answered only if the server
    // gives up a connection that does not hold the current key. Ten rounds show that this does not
    // work just once.
    for (int i = 0; i < 10; ++i) {
      hogs.fill();  // the place the last keyed client took, and any the server closed
      RawClient keyed(port_);
      ASSERT_TRUE(
          keyed.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})")));
      auto r = keyed.read_response(std::chrono::seconds(10));
      ASSERT_TRUE(r) << "ping " << i << " was not answered";
      EXPECT_EQ(r->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    }
  }
}

TEST_F(Endpoint, ANewKeyEndsTheConnectionsOfTheOldOneAndKeepsItsOwn) {
  // Returns the status, or 0 when the request could not be sent or no answer came. good_head is
  // called inside, so each ping uses the key that key_ holds at that moment.
  auto ping = [&](RawClient& c, int id) {
    std::string body = R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})";
    if (!c.send(http_request("POST", "/mcp", good_head(), body))) return 0;
    auto r = c.read_response();
    return r ? r->status : 0;
  };
  RawClient old_key(port_);
  ASSERT_EQ(ping(old_key, 1), 200);
  mcp_new_key(*world_.state);
  // No further request is sent on the old connection: the new key alone closes it, idle as it is.
  EXPECT_TRUE(old_key.closed_by_server());

  // A client that comes back with the new key is served at once, and keeps
  // its connection, idle or not, until the next new key.
  key_ = mcp_key(*world_.state);
  RawClient new_key(port_);
  ASSERT_EQ(ping(new_key, 2), 200);
  // Stays idle for half a second, so a late closing meant for the old key's connections would be
  // noticed if it hit this one.
  EXPECT_FALSE(new_key.closed_by_server(std::chrono::milliseconds(500)));
  EXPECT_EQ(ping(new_key, 3), 200);
}

// The text and isError of a tools/call answer; "" when it is not one.
std::pair<std::string, bool> tool_answer(const std::optional<testing::RawResponse>& r) {
  if (!r || r->status != 200) return {"", false};
  // A JSON-RPC error has no "result", so the default null is taken and the check for an object
  // below gives the empty answer.
  Json result = Json::parse(r->body, nullptr, false).value("result", Json());
  if (!result.is_object()) return {"", false};
  return {result.at("content").at(0).at("text").get<std::string>(),
          result.at("isError").get<bool>()};
}

TEST_F(Endpoint, ANewKeyWithdrawsTheAsksOfTheOldOneAndKeepsThoseOfItsOwn) {
  // In this mode an edit waits until the owner decides, which keeps the request open and its
  // answer outstanding.
  world_.set(texts::kModeSetting, "ask");
  auto edit = [&](std::int64_t item, const std::string& body) {
    Json call = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "edit_draft"}, {"arguments", {{"id", item}, {"body", body}}}}}};
    return http_request("POST", "/mcp", good_head(), call.dump());
  };
  const std::string original = *tamsolix::testing::NewItem{}.body;

  // Whoever holds the leaked key fills every place an ask has.
  std::vector<std::int64_t> items;
  // A client for each edit, because each request stays unanswered on its connection until its ask
  // is decided.
  std::vector<std::unique_ptr<RawClient>> old_key;
  for (int i = 0; i < 3; ++i) {
    items.push_back(tamsolix::testing::insert_item(*world_.data));
    old_key.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(old_key.back()->send(edit(items.back(), "old key's text")));
  }
  // The asks appear only after the server has read the requests, so the test has to wait for all
  // three before it changes the key.
  ASSERT_TRUE(jobs::wait_until([&] { return mcp_asks_json(*world_.state).size() == 3; }));
  // Kept from before the change, because the list is empty afterwards and the old ids are needed
  // to try an answer on them.
  Json shown = mcp_asks_json(*world_.state);

  mcp_new_key(*world_.state);
  // At once: the window lists none of them any more.
  EXPECT_EQ(mcp_asks_json(*world_.state), Json::array());
  // The waiting calls are not dropped: each gets a normal 200 with a tool error, since its head
  // had passed the key when it came in. Only then does the connection close.
  for (auto& client : old_key) {
    EXPECT_EQ(tool_answer(client->read_response(std::chrono::seconds(30))),
              std::pair(std::string(texts::kNotAllowed), true));
    EXPECT_TRUE(client->closed_by_server());
  }
  // An Allow pressed on a card still shown reaches nobody and changes nothing.
  for (const auto& ask : shown)
    EXPECT_FALSE(mcp_answer(*world_.state, ask.at("id").get<std::uint64_t>(), true));
  // Neither the withdrawal nor the late Allow may have written "old key's text" to an item.
  for (auto item : items)
    EXPECT_EQ(tamsolix::testing::item_column(*world_.data, item, "body"), original);

  // The owner's assistant, with the new key, asks right after: its ask is
  // taken and waits for the owner as before.
  key_ = mcp_key(*world_.state);
  RawClient new_key(port_);
  ASSERT_TRUE(new_key.send(edit(items[0], "new key's text")));
  ASSERT_TRUE(jobs::wait_until([&] { return mcp_asks_json(*world_.state).size() == 1; }));
  auto ask_id = mcp_asks_json(*world_.state)[0].at("id").get<std::uint64_t>();
  // True here, unlike for the withdrawn asks, because a request is still waiting for this
  // decision.
  EXPECT_TRUE(mcp_answer(*world_.state, ask_id, true));
  EXPECT_EQ(tool_answer(new_key.read_response(std::chrono::seconds(30))),
            std::pair("Item " + std::to_string(items[0]) +
                          " now has the new text and still waits for approval.",
                      false));
  EXPECT_EQ(tamsolix::testing::item_column(*world_.data, items[0], "body"), "new key's text");
  // After the edit the connection stays open, since it was made with the current key.
  EXPECT_FALSE(new_key.closed_now());
}

// A request whose head passed the old key before "New key" and whose body
// comes only after it: the body runs nothing, and the connection ends.
TEST_F(Endpoint, ABodyThatArrivesAfterANewKeyRunsNothing) {
  world_.set(texts::kModeSetting, "read");
  struct Case {
    std::string_view name;
    std::string body;
    // The refusal has two forms: the tool call gets a result with isError set, while initialize
    // gets a JSON-RPC error with code -32001.
    std::string answer;
  } cases[] = {
      {"a read tool", R"({"id":1,"method":"tools/call","params":{"name":"list_approvals"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":")" +
           std::string(texts::kNotAllowed) + R"(","type":"text"}],"isError":true}})"},
      {"a new session", R"({"id":2,"method":"initialize"})",
       R"({"error":{"code":-32001,"message":")" + std::string(texts::kKeyReplaced) +
           R"("},"id":2,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each row, because the row before has replaced the key.
    key_ = mcp_key(*world_.state);
    RawClient old_key(port_);
    std::vector<std::string> head = good_head();
    head.push_back("Expect: 100-continue");
    std::string bytes = http_request("POST", "/mcp", head, c.body);
    // Sends the head alone, with its Content-Length already announcing the body that follows
    // later.
    ASSERT_TRUE(old_key.send(bytes.substr(0, bytes.size() - c.body.size())));
    // "100 Continue" comes only once the head has passed the key test.
    auto go_on = old_key.read_response();
    ASSERT_TRUE(go_on);
    ASSERT_EQ(go_on->status, 100);
    // Falls between the head, which passed with the old key, and the body. A key test on the head
    // alone would let the body run.
    mcp_new_key(*world_.state);
    ASSERT_TRUE(old_key.send(c.body));
    auto r = old_key.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.answer);
    EXPECT_EQ(r->header("mcp-session-id"), std::nullopt);
    EXPECT_TRUE(old_key.closed_by_server());
  }
  // The refused initialize must not leave a session behind, not even one whose id was never sent.
  EXPECT_EQ(world_.state->session_count(), 0u);
}

// A request sent behind an old key's request that waits for the owner, on
// the same connection, is never read.
TEST_F(Endpoint, ARequestPipelinedBehindTheOldKeysAskIsNotServed) {
  world_.set(texts::kModeSetting, "ask");
  std::int64_t item = tamsolix::testing::insert_item(*world_.data);
  Json skip = {{"id", 1},
               {"method", "tools/call"},
               {"params", {{"name", "skip"}, {"arguments", {{"id", item}}}}}};
  RawClient old_key(port_);
  // Both requests go out together, so the ping may already lie in the server's buffer while the
  // skip waits for its answer.
  ASSERT_TRUE(old_key.send(http_request("POST", "/mcp", good_head(), skip.dump()) +
                           http_request("POST", "/mcp", good_head(), R"({"id":2,"method":"ping"})")));
  // The key must change only once the ask is waiting. Earlier, the skip itself could be refused
  // with 401 and the case would not arise.
  ASSERT_TRUE(jobs::wait_until([&] { return mcp_asks_json(*world_.state).size() == 1; }));
  mcp_new_key(*world_.state);
  auto r = old_key.read_response(std::chrono::seconds(30));
  ASSERT_TRUE(r);
  EXPECT_EQ(tool_answer(r), std::pair(std::string(texts::kNotAllowed), true));
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(old_key.closed_by_server());
  // Checked after the close, when nothing more can arrive: any bytes left over would belong to a
  // second answer.
  EXPECT_EQ(old_key.buffered(), 0u) << "the ping behind it was answered";
}

TEST_F(Endpoint, AConnectionOfAReplacedKeyGivesWayAtTheCap) {
  // With a single place, the new client can be served only if the old connection is given up.
  set_max_connections_for_testing(1);
  auto ping = [&](RawClient& c) {
    if (!c.send(http_request("POST", "/mcp", good_head(), R"({"id":1,"method":"ping"})"))) return 0;
    auto r = c.read_response();
    return r ? r->status : 0;
  };
  RawClient old_key(port_);
  ASSERT_EQ(ping(old_key), 200);
  // The key alone, without the closing that "New key" adds: the old key's
  // idle connection still holds the only place.
  replace_mcp_key(*world_.state);
  key_ = mcp_key(*world_.state);
  RawClient new_key(port_);
  // Passing the key once does not hold a place for good: what counts at the cap is whether the
  // connection's key is still the current one.
  EXPECT_EQ(ping(new_key), 200);
  EXPECT_TRUE(old_key.closed_by_server());
}

TEST_F(Endpoint, ARefusedBodyIsTakenInSoTheClientCanSendItAndReadTheAnswer) {
  // The client's send buffer is small and the server takes nothing in before
  // it refuses, so most of the body is still to be sent when the answer comes.
  // Closing then would reset the connection under the client's feet.
  RawClient c(port_, /*send_buffer=*/16 * 1024);
  // The body is over the size limit too, but without a key the answer is 401 and not 413.
  std::string bytes = http_request("POST", "/mcp", {host()}, std::string(1500000, ' '));
  EXPECT_TRUE(c.send(bytes)) << "the connection was reset while the body was sent";
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

// A German locale made from the system's locale sources in a folder of the
// test's own; none when the sources or localedef are missing.
std::optional<std::string> german_locale(const std::filesystem::path& dir) {
  std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  // LOCPATH tells the C library where to look for compiled locales, so it has to be set before
  // setlocale is called with this name.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::string("de_DE.UTF-8");
}

TEST_F(Endpoint, TheDateHeaderIsInEnglishWhateverTheLocale) {
  tamsolix::testing::TempDir locales;
  auto german = german_locale(locales.path());
  // The locale holds for the whole process, so it also reaches the server's code. German day and
  // month names such as "Mi" or "Mai" would then show in a date formatted through the locale.
  if (!german || !std::setlocale(LC_ALL, german->c_str())) GTEST_SKIP() << "no German locale";
  auto r = post(R"({"id":1,"method":"ping"})");
  // Put back before the checks, because a failing ASSERT leaves the test at once and would pass
  // the German locale on to later tests.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  auto date = r.header("date");
  ASSERT_TRUE(date);
  // regex_match has to cover the whole value, so a one-digit day or anything after "GMT" fails as
  // well.
  EXPECT_TRUE(std::regex_match(
      *date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                        "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
      << *date;
}

}  // namespace
}  // namespace tamsolix::mcp
