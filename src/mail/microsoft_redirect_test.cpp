/*
 * Plays the browser against the loopback wait over real sockets. The fixture opens a listener,
 * start() runs with_sign_in_deadline on a second thread, and the test thread connects, sends raw
 * requests and compares the page it gets back before it collects the result from the future. A
 * connection made before the second thread gets going simply queues on the listening socket, so
 * the two sides need no handshake of their own. The time limits are shared by the whole process: a
 * test sets them before it starts a wait, and TearDown puts the defaults back.
 */
#include "mail/microsoft_redirect.h"

#include <cerrno>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mail/imap/imap_test_support.h"
#include "mail/loopback_squatter_test.h"
#include "net/tcp_stream.h"
#include "support/loopback_client.h"

namespace tamsolix::mail {
namespace {

using namespace std::chrono_literals;

using Client = testing::LoopbackClient;

// The target goes into the request line as given, so a caller must have form-encoded its query
// already.
std::string request(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

// Rebuilds the whole response, headers included, so a comparison with it also pins Content-Length
// and the closing of the connection. An empty body still leaves the HTML frame around it, which is
// what a 404 carries.
std::string page(std::string_view status, std::string_view body) {
  std::string html =
      "<!doctype html><meta charset=utf-8><title>Tamsolix</title>"
      "<body style=\"font-family:sans-serif;margin:3em\">" +
      std::string(body) + "</body>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

// Depends on a code being in the query, not on the state: "/?code=1" gets this page too.
constexpr std::string_view kSignedIn =
    "<h2>Signed in.</h2><p>You can close this tab and go back to Tamsolix.</p>";
// Shown for an error and for an empty query alike; both still end the wait with an answer.
constexpr std::string_view kNotSignedIn =
    "<h2>Not signed in.</h2><p>Go back to Tamsolix to see why or to try again.</p>";

class RedirectWait : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so tests may dereference listener_ without a check.
  void SetUp() override {
    auto l = RedirectListener::open();
    ASSERT_TRUE(l) << mail_error_text(l.error());
    listener_.emplace(std::move(*l));
    EXPECT_GT(listener_->port(), 0);
  }
  void TearDown() override { set_redirect_limits_for_testing(0ms, 0ms); }
  // The async policy matters: a deferred wait would not run before get(), and a browser reading
  // its page first would block. The future's destructor joins the thread, so an early return from
  // a failed assertion still waits for it while listener_ is alive.
  std::future<Result<RedirectAnswer, MailError>> start(std::stop_token stop = {}) {
    return std::async(std::launch::async,
                      [this, stop] { return with_sign_in_deadline(*listener_, stop); });
  }
  std::optional<RedirectListener> listener_;
};

TEST_F(RedirectWait, OtherPathsGet404AndTheRequestForRootEndsTheWait) {
  struct Case {
    std::string_view name;
    std::vector<std::string> misses;  // requests answered 404 first
    std::string last;                 // the request for "/"
    std::string page;
    // Expected after decoding: "abc%2B%3D" becomes "abc+=", and the plus signs in
    // "%3A+User+declined" become blanks.
    RedirectAnswer answer;
  } cases[] = {
      {"favicon first, then the code",
       {request("/favicon.ico"), request("/callback?code=x")},
       request("/?code=M.C5_BAY&state=abc%2B%3D&session_state=s"),
       page("200 OK", kSignedIn),
       {{"code", "M.C5_BAY"}, {"state", "abc+="}, {"session_state", "s"}}},
      {"no query at all", {}, request("/"), page("200 OK", kNotSignedIn), {}},
      {"an error instead of a code",
       {},
       request("/?error=access_denied&error_description=AADSTS65004%3A+User+declined&state=s"),
       page("200 OK", kNotSignedIn),
       {{"error", "access_denied"},
        {"error_description", "AADSTS65004: User declined"},
        {"state", "s"}}},
      {"doubled state kept in order",
       {},
       request("/?state=a&state=b&code=c"),
       page("200 OK", kSignedIn),
       {{"state", "a"}, {"state", "b"}, {"code", "c"}}},
      {"request line only, LF ends",
       {},
       "GET /?code=1 HTTP/1.0\n\n",
       page("200 OK", kSignedIn),
       {{"code", "1"}}},
      {"a request without target counts as /", {}, "\r\n\r\n", page("200 OK", kNotSignedIn), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one listener: a finished wait leaves it open, and the next wait serves it
    // again.
    auto waiting = start();
    for (const auto& miss : c.misses) {
      // Each miss takes a connection of its own, because the 404 closes the one it came on.
      Client browser(listener_->port());
      browser.send(miss);
      EXPECT_EQ(browser.read_all(), page("404 Not Found", ""));
    }
    Client browser(listener_->port());
    browser.send(c.last);
    EXPECT_EQ(browser.read_all(), c.page);
    auto answer = waiting.get();
    ASSERT_TRUE(answer) << mail_error_text(answer.error());
    // Compares pairs in order, so a dropped duplicate or a changed order fails as well.
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(RedirectWait, BothLoopbackAddressesOfLocalhostAreOurs) {
  // Port 0 lets the system choose, so an error here cannot mean a port in use.
  if (testing::Ipv6Squatter(0).error() != 0) GTEST_SKIP() << "this computer has no IPv6 loopback";
  set_redirect_limits_for_testing(20s, 10s);  // a browser that never gets through fails soon
  // A browser that tries [::1] first must reach this wait, and no other
  // program may take [::1] on the port the answer is sent to.
  EXPECT_EQ(testing::Ipv6Squatter(listener_->port()).error(), EADDRINUSE);
  for (std::string host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    // An answer ends its wait, so each address needs a new one on the same listener.
    auto waiting = start();
    auto browser = net::TcpStream::connect(host, listener_->port(), 5s, net::Clock::now() + 10s);
    ASSERT_TRUE(browser) << browser.error().text;
    (*browser)->set_deadline(net::Clock::now() + 20s);
    ASSERT_TRUE((*browser)->write_all(request("/?code=c&state=s")));
    auto answer = waiting.get();
    ASSERT_TRUE(answer) << mail_error_text(answer.error());
    EXPECT_EQ(*answer, (RedirectAnswer{{"code", "c"}, {"state", "s"}}));
  }
}

TEST_F(RedirectWait, IdleConnectionsNeitherEndTheSignInNorHoldItBack) {
  // A browser's speculative connection that never sends a request must not
  // delay the real redirect on another connection, however long it idles.
  set_redirect_limits_for_testing(0ms, 60s);
  {
    // With 60 seconds per request the idle connection is still within its time when the browser
    // arrives; serving connections one after another would hold the answer back that long.
    auto waiting = start();
    Client idle(listener_->port());
    ASSERT_TRUE(idle.connected());
    { Client gives_up(listener_->port()); }  // connects and closes without a word
    Client browser(listener_->port());
    browser.send(request("/?code=c&state=s"));
    EXPECT_EQ(browser.read_all(), page("200 OK", kSignedIn));
    auto answer = waiting.get();
    ASSERT_TRUE(answer) << mail_error_text(answer.error());
    // The idle one is closed without an answer once the wait is over.
    EXPECT_EQ(idle.read_all(5s), "");
  }
  // Past its time an idle connection is closed unanswered, and the wait goes on.
  set_redirect_limits_for_testing(0ms, 200ms);
  auto waiting = start();
  Client idle(listener_->port());
  EXPECT_EQ(idle.read_all(), "");
  // A timeout from wait_for means the wait is still running after it dropped the idle connection.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  Client browser(listener_->port());
  browser.send(request("/?code=late"));
  EXPECT_EQ(browser.read_all(), page("200 OK", kSignedIn));
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << mail_error_text(answer.error());
  EXPECT_EQ(query_param(*answer, "code"), "late");
}

TEST_F(RedirectWait, RunsOutOfTimeOrStops) {
  set_redirect_limits_for_testing(300ms, 0ms);
  auto timed_out = start().get();
  ASSERT_FALSE(timed_out);
  // The text names five minutes although this wait was cut to 300 milliseconds: the duration in it
  // does not follow the testing limit.
  EXPECT_EQ(mail_error_text(timed_out.error()),
            "The mail server did not answer in time (waiting for the Microsoft sign-in in your "
            "browser (5 minutes)).");

  set_redirect_limits_for_testing(0ms, 0ms);  // the full five minutes
  std::stop_source stop;
  auto waiting = start(stop.get_token());
  Client idle(listener_->port());
  // Shows that the wait is still pending before the stop, so the result below comes from the stop
  // request and not from an early failure.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  stop.request_stop();
  auto stopped = waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), MailError::other("the sign-in was stopped"));
  EXPECT_EQ(idle.read_all(5s), "");
}

TEST(RedirectListener, PortIsClosedWithTheListener) {
  std::uint16_t port = 0;
  {
    auto listener = RedirectListener::open();
    ASSERT_TRUE(listener);
    port = listener->port();
    // Connects with no wait running: the system completes connections for a listening socket by
    // itself.
    EXPECT_TRUE(Client(port).connected());
    EXPECT_EQ(redirect_address(port), "http://localhost:" + std::to_string(port));
  }
  EXPECT_FALSE(testing::loopback_port_open(port));
}

}  // namespace
}  // namespace tamsolix::mail
