/*
 * Runs connecting, signing in and single IMAP steps against local peers and checks which session
 * or MailError comes out. Dovecot peers cover real TLS, certificate and authentication behaviour,
 * while scripted line peers play silence, refusals and malformed answers on cue. A test opens a
 * session through open_imap_session or imap_connect, then inspects the result and, where it
 * matters, the lines the peer received. Two tables feed the text cleaning and error mapping
 * functions directly, with no connection. Time limits are process-wide state, so the tests of
 * silent servers shorten them first.
 */
#include "mail/imap/imap_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "mail/imap/imap_test_support.h"
#include "mail/texts.h"
#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "util/base64.h"

namespace tamsolix::mail::imap {
namespace {

using peers::DovecotOptions;
using peers::DovecotPeer;
using peers::DovecotTls;
using peers::LineConn;
using peers::LinePeer;
using testing::account_of;
using testing::server_of;
using testing::ShortImapLimits;

// Gives assertions one string for either outcome, so a failed check prints the owner-facing
// sentence and the timeout tests can compare it whole.
std::string sentence(const SessionResult& r) {
  return r ? std::string("signed in") : mail_error_text(r.error());
}

class ImapConnectTls : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, ahead of any handshake, because imap_connect itself
  // takes no certificate settings.
  void SetUp() override { peers::trust_test_ca(); }
};

TEST_F(ImapConnectTls, SignsInInEverySecurityMode) {
  DovecotPeer d({.security = DovecotTls::kOn});
  // One server serves all three modes, so a difference between rounds comes from the client's
  // path: no handshake, a handshake after STARTTLS, or a handshake before the greeting.
  for (Security security : {Security::kPlain, Security::kStarttls, Security::kTls}) {
    SCOPED_TRACE(std::string(security_word(security)));
    auto s = open_imap_session(account_of(server_of(d, security), "alice", "alicepw"));
    ASSERT_TRUE(s) << sentence(s);
    // Guards against a silent downgrade: a STARTTLS session that skipped the handshake could still
    // sign in, and only this check would show it.
    EXPECT_EQ((*s)->stream().is_tls(), security != Security::kPlain);
    // The block returns an ImapResult, and with_imap_timeout turns its failure into a MailError,
    // which is why mail_error_text can print it below.
    auto caps = with_imap_timeout(**s, "probing", [](ImapSession& x) { return x.capability(); });
    ASSERT_TRUE(caps) << mail_error_text(caps.error());
    EXPECT_NE(std::find(caps->begin(), caps->end(), "IMAP4rev1"), caps->end());
    EXPECT_TRUE((*s)->logout());
  }
}

TEST_F(ImapConnectTls, ServerGoneMidSessionIsAnErrorNotACrash) {
  DovecotPeer d({.security = DovecotTls::kOn});
  auto s = open_imap_session(account_of(server_of(d, Security::kTls), "alice", "alicepw"));
  ASSERT_TRUE(s) << sentence(s);
  d.doveadm("kick alice");
  // Writing to a closed TLS connection must fail the call, not raise SIGPIPE.
  ImapResult<void> r = ok();
  for (int i = 0; i < 3; ++i) {  // goes on after the first failure: later writes meet EPIPE
    // Each round overwrites r, so the assertions judge the last noop, made when the client has had
    // time to learn that the connection is gone.
    r = (*s)->noop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(r);
  // A dead connection may show up as kIo or as kClosed depending on timing; both map to
  // kUnreachable, so the check holds either way.
  EXPECT_EQ(mail_error_from_imap(r.error()).kind, MailError::Kind::kUnreachable) << r.error().text;
}

// Certificate checks must hold on both handshake paths, since imap_connect calls start_tls at a
// different point for TLS than for STARTTLS.
TEST_F(ImapConnectTls, RefusesCertificatesItCannotTrust) {
  struct Case {
    std::string_view name;
    std::string cert;
    Security security;
  } cases[] = {
      {"another name, TLS", "wrong", Security::kTls},
      {"another name, STARTTLS", "wrong", Security::kStarttls},
      {"self-signed, TLS", "self", Security::kTls},
      {"self-signed, STARTTLS", "self", Security::kStarttls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate is fixed when the peer is built, so each case needs a server of its own.
    DovecotPeer d({.security = DovecotTls::kOn, .cert = c.cert});
    auto s = open_imap_session(account_of(server_of(d, c.security), "alice", "alicepw"));
    ASSERT_FALSE(s);
    // A kTls stream error goes through connect_phase_error and becomes kUnreachable, not a refused
    // sign-in: the credentials were never sent.
    EXPECT_EQ(s.error().kind, MailError::Kind::kUnreachable);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The detail after the prefix is left open because it differs between the two certificates.
    EXPECT_EQ(s.error().text.rfind("secure connection failed: certificate verify failed", 0), 0u)
        << s.error().text;
    EXPECT_EQ(sentence(s).rfind("Could not reach the mail server (secure connection failed: ", 0),
              0u);
  }
}

// A man in the middle between the client and a real server, for one
// connection: it passes every byte on, and behind the server's answer to
// STARTTLS it adds, in the same write and still in the clear, a refusal of
// the command the client sends next.
class InjectingProxy {
 public:
  // The listening socket is ready and port_ is set before the thread starts, so a client may
  // connect as soon as the constructor returns.
  explicit InjectingProxy(std::uint16_t server_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then reads back
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, server_port] { run(server_port); });
  }
  ~InjectingProxy() {
    // The order matters: the flag ends the loops in run, the join waits for that, and only then is
    // the listening socket closed, as the thread may still be polling it.
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }
  bool injected() const { return injected_; }

 private:
  void run(std::uint16_t server_port) {
    pollfd accepting{listen_fd_, POLLIN, 0};
    // Waking every 100 ms lets the destructor end the thread even when no client ever connects.
    while (!stopping_ && ::poll(&accepting, 1, 100) <= 0) {
    }
    if (stopping_) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server_port);
    ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::string next_tag;  // set once the client asked for STARTTLS
    std::string from_server;
    while (!stopping_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // A quiet interval goes back to the loop condition, so a stop is noticed within about 100 ms
      // while both sides are idle.
      if (::poll(fds, 2, 100) <= 0) continue;
      char buf[16384];
      if (fds[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        // Zero means the peer closed and a negative value means an error; in both cases the relay
        // ends and both sockets are closed, so the other side sees the end too.
        if (n <= 0) break;
        std::smatch m;
        std::string text(buf, static_cast<std::size_t>(n));
        // The pattern is anchored to the start of the received chunk. "A1 STARTTLS" captures 1, so
        // next_tag becomes "A2", the tag the client will give its LOGIN after the handshake.
        static const std::regex starttls(R"(^A(\d+) STARTTLS\r\n)", std::regex::icase);
        if (!injected_ && std::regex_search(text, m, starttls))
          next_tag = "A" + std::to_string(std::stoi(m[1]) + 1);
        ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (fds[1].revents) {
        ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::string out(buf, static_cast<std::size_t>(n));
        // The greeting also contains " OK", but next_tag is still empty then, so the line is added
        // only behind an answer that follows STARTTLS. The injected_ flag limits it to one time.
        if (!next_tag.empty() && !injected_ && out.find(" OK") != std::string::npos) {
          // Appended to the same buffer so that the client can receive both lines in one read. A
          // client that kept the surplus across the handshake would take this as the answer to its
          // LOGIN.
          out += next_tag + " NO [AUTHENTICATIONFAILED] injected\r\n";
          injected_ = true;
        }
        ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
    ::close(server);
  }

  int listen_fd_ = -1;
  // Written before the thread starts and not changed afterwards, so it needs no atomic, unlike the
  // two flags below.
  std::uint16_t port_ = 0;
  // Set by the destructor on the test's thread and polled by run on the proxy's thread.
  std::atomic<bool> stopping_{false};
  // Set by run on the proxy's thread and read by the test through injected().
  std::atomic<bool> injected_{false};
  std::thread thread_;
};

TEST_F(ImapConnectTls, BytesSentBeforeTheHandshakeAreNotReadAsEncrypted) {
  DovecotPeer d({.security = DovecotTls::kOn});
  InjectingProxy proxy(d.port());
  auto s = open_imap_session(
      account_of({"127.0.0.1", proxy.port(), Security::kStarttls}, "alice", "alicepw"));
  // Without this the test could pass for the wrong reason, with the extra line never sent.
  EXPECT_TRUE(proxy.injected());
  // Had the cleartext "A2 NO" survived into the encrypted session, the sign-in would have been
  // reported as refused. Success shows that it was dropped.
  ASSERT_TRUE(s) << sentence(s);
  (void)(*s)->logout();
}

TEST_F(ImapConnectTls, LoginDisabledUntilStarttls) {
  // Dovecot counts a client from its own address as secure; on 127.0.0.2 the
  // client comes from 127.0.0.1 and plain LOGIN is disabled.
  DovecotPeer d(
      {.security = DovecotTls::kOn, .address = "127.0.0.2", .disable_plaintext_auth = true});
  auto plain = open_imap_session(account_of(server_of(d, Security::kPlain), "alice", "alicepw"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, MailError::Kind::kSignInRefused) << plain.error().text;
  // Same server and same credentials as above, so the only difference is the encryption that
  // STARTTLS adds before the LOGIN.
  auto upgraded =
      open_imap_session(account_of(server_of(d, Security::kStarttls), "alice", "alicepw"));
  EXPECT_TRUE(upgraded) << sentence(upgraded);
}

TEST(ImapConnect, WrongPasswordIsARefusedSignIn) {
  DovecotPeer d;
  auto s = open_imap_session(account_of(server_of(d, Security::kPlain), "alice", "nope"));
  ASSERT_FALSE(s);
  // The server's words arrive without a response code in front, and the refusal is not one of the
  // busy codes, so sign_in_error_from_imap reports a refused sign-in.
  EXPECT_EQ(s.error(), MailError::sign_in_refused("Authentication failed."));
  EXPECT_EQ(sentence(s),
            "The mail server refused the sign-in. Check the address and the app password. "
            "(Authentication failed.)");
}

// The password is pa"ss\word. Inside an IMAP quoted string both special characters need a
// backslash before them; a bare quote would end the string early and spoil the command.
TEST(ImapConnect, PasswordWithQuoteAndBackslashSignsIn) {
  DovecotPeer d({.users = {{"bob", "pa\"ss\\word"}}});
  auto s = open_imap_session(account_of(server_of(d, Security::kPlain), "bob", "pa\"ss\\word"));
  EXPECT_TRUE(s) << sentence(s);
}

// Greets, then answers every command with `answer` (tag substituted for "{tag}").
LinePeer::Script answering(std::string greeting, std::string answer) {
  // Both strings are captured by copy because the script runs after this function has returned and
  // its parameters are gone.
  return [greeting, answer](LineConn& c) {
    c.write(greeting + "\r\n");
    while (auto line = c.read_line()) {
      // The tag is everything before the first space: "A1 STARTTLS" gives "A1", and "{tag} NO
      // busy" is then sent as "A1 NO busy".
      std::string tag = line->substr(0, line->find(' '));
      std::string a = answer;
      auto at = a.find("{tag}");
      // An answer without the placeholder goes out unchanged, which the garbled continuation test
      // relies on.
      if (at != std::string::npos) a.replace(at, 5, tag);
      c.write(a + "\r\n");
    }
  };
}

TEST(ImapConnect, LineBreakInCredentialsIsNeverSent) {
  LinePeer peer(answering("* OK ready", "{tag} OK done"));
  // A line break inside a credential could end the LOGIN line early and turn the rest into a
  // command of its own. One case puts it in the password, the other in the user name.
  for (auto [user, password, ch] :
       {std::tuple{"alice", "pass\nword", '\n'}, std::tuple{"ali\rce", "password", '\r'}}) {
    Server server{"127.0.0.1", peer.port(), Security::kPlain};
    auto s = imap_connect(server, user, password, MailAuth::kPassword);
    // The peer would have answered OK, so a failure here has to come from the client's own check.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), MailError::server_said(invalid_character(ch)));
  }
  // The peer's record is the real proof: the error alone would not show whether part of the
  // command had already gone out.
  for (const auto& line : peer.lines()) EXPECT_EQ(line.find("LOGIN"), std::string::npos) << line;
}

TEST(ImapConnect, UnreachableServersNameHostPortAndReason) {
  // The .invalid domain is reserved and never resolves, so the failure comes from name lookup and
  // not from a server.
  auto unresolved =
      imap_connect({"nothing.invalid", 993, Security::kTls}, "a", "b", MailAuth::kPassword);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(),
            MailError::unreachable("nothing.invalid:993: could not resolve to any address"));

  std::uint16_t closed_port;
  {
    // Borrows a port that was just in use and lets the peer go out of scope, so that nothing
    // listens there when the client tries it.
    LinePeer gone([](LineConn&) {});
    closed_port = gone.port();
  }
  auto refused =
      imap_connect({"127.0.0.1", closed_port, Security::kPlain}, "a", "b", MailAuth::kPassword);
  ASSERT_FALSE(refused);
  // Only failures of the TCP connect step get the "host:port: " prefix; later connect-phase errors
  // carry the stream's text alone.
  EXPECT_EQ(refused.error(), MailError::unreachable("127.0.0.1:" + std::to_string(closed_port) +
                                                    ": Connection refused"));
}

TEST(ImapConnect, SilentServersRunOutOfTime) {
  // Under the default limits each of the two waits below would last 60 s.
  ShortImapLimits limits;
  // TCP connects but no greeting follows. The connect deadline still covers that read, so
  // skip_greeting names the connecting step.
  LinePeer never_greets([](LineConn& c) { c.wait_closed(); });
  auto a = imap_connect({"127.0.0.1", never_greets.port(), Security::kPlain}, "a", "b",
                        MailAuth::kPassword);
  ASSERT_FALSE(a);
  EXPECT_EQ(sentence(a), "The mail server did not answer in time (connecting to IMAP).");

  // The greeting ends the connect phase, and sign_in then sets a fresh deadline of its own, so the
  // same silence is reported under the sign-in step.
  LinePeer never_answers_login([](LineConn& c) {
    c.write("* OK ready\r\n");
    c.wait_closed();
  });
  auto b = imap_connect({"127.0.0.1", never_answers_login.port(), Security::kPlain}, "a", "b",
                        MailAuth::kPassword);
  ASSERT_FALSE(b);
  EXPECT_EQ(sentence(b), "The mail server did not answer in time (signing in to IMAP).");
}

TEST(ImapConnect, StalledTlsHandshakeTimesOutAndClosesTheConnection) {
  ShortImapLimits limits;
  // Declared before both peers, whose scripts refer to it: locals are destroyed in reverse order,
  // so it outlives them.
  std::atomic<int> closed{0};
  LinePeer implicit([&](LineConn& c) {
    c.read_bytes(5);  // the start of the client hello, never answered
    if (c.wait_closed()) ++closed;
  });
  auto a =
      imap_connect({"127.0.0.1", implicit.port(), Security::kTls}, "a", "b", MailAuth::kPassword);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), MailError::timed_out(kStepConnectingImap));

  // Here the stall comes after a good STARTTLS answer. The handshake still runs under the original
  // connect deadline, so the error is the same as for implicit TLS.
  LinePeer upgraded([&](LineConn& c) {
    c.write("* OK ready\r\n");
    auto line = c.read_line();
    c.write(line->substr(0, line->find(' ')) + " OK Begin TLS negotiation now\r\n");
    if (c.wait_closed()) ++closed;
  });
  auto b = imap_connect({"127.0.0.1", upgraded.port(), Security::kStarttls}, "a", "b",
                        MailAuth::kPassword);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), MailError::timed_out(kStepConnectingImap));
  // Both peers saw the client close its end: nothing was left open.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The peers notice the close a little after imap_connect returns, so the count is polled for up
  // to 5 s instead of being read once.
  while (closed < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(closed, 2);
}

TEST(ImapConnect, StarttlsRefusedOrAfterABye) {
  LinePeer refuses(answering("* OK ready", "{tag} NO STARTTLS is not for you"));
  auto a = imap_connect({"127.0.0.1", refuses.port(), Security::kStarttls}, "a", "b",
                        MailAuth::kPassword);
  ASSERT_FALSE(a);
  // A NO to STARTTLS goes through mail_error_from_imap and is kServerSaid, not a refused sign-in,
  // as no credentials were offered yet.
  EXPECT_EQ(a.error(), MailError::server_said("STARTTLS is not for you"));

  // Any greeting counts for skip_greeting, even a BYE, so the client goes on to STARTTLS and the
  // owner sees the answer to that command.
  LinePeer bye(answering("* BYE too busy", "{tag} NO still busy"));
  auto b =
      imap_connect({"127.0.0.1", bye.port(), Security::kStarttls}, "a", "b", MailAuth::kPassword);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), MailError::server_said("still busy"));
  ASSERT_FALSE(bye.lines().empty());
  // Confirms that the command was really sent after the BYE and that no other came before it.
  EXPECT_EQ(bye.lines()[0], "A1 STARTTLS");
}

TEST(ImapConnect, RefusalsShowTheServersWords) {
  struct Case {
    std::string_view name;
    std::string answer;
    std::string text;
  } cases[] = {
      {"plain words", "{tag} NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
       "Invalid credentials (Failure)"},
      {"structured rendering",
       "{tag} NO Response { code: None, info: Some(\"Invalid \\\"app\\\" password\") }",
       "Invalid \"app\" password"},
      {"structured without end mark", "{tag} NO info: Some(\"cut off here", "cut off here"},
      {"BAD is refused too", "{tag} BAD Command syntax", "Command syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePeer peer(answering("* OK ready", c.answer));
    auto s =
        imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a", "b", MailAuth::kPassword);
    ASSERT_FALSE(s);
    // The bracketed code does not reach the text. In the structured case the text is cut at the
    // first quote followed by a parenthesis, which leaves Invalid \"app\" password, and then each
    // backslash before a quote is dropped.
    EXPECT_EQ(s.error(), MailError::sign_in_refused(c.text));
  }
}

// Covers the parsing without a server. For two marks, the text after the first start mark is a")
// info: Some("b"), and the first end mark cuts it to a.
TEST(ImapConnect, CleanServerText) {
  struct Case {
    std::string_view name, in, out;
  } cases[] = {
      {"no start mark", "Authentication failed.", "Authentication failed."},
      {"start and end mark", "No { info: Some(\"bad pw\") }", "bad pw"},
      {"escaped quotes", "info: Some(\"say \\\"hi\\\"\")", "say \"hi\""},
      {"no end mark", "info: Some(\"runs to the end ", "runs to the end "},
      {"first start mark counts", "info: Some(\"a\") info: Some(\"b\")", "a"},
      {"nothing trimmed", "  spaced  ", "  spaced  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_server_text(c.in), c.out);
  }
}

TEST(ImapConnect, MapsEachFailureClass) {
  using K = ImapError::Kind;
  // The third member of each input is the response code, which mail_error_from_imap ignores. The
  // "x" texts must not appear in the output, because kClosed and kAppend use fixed sentences.
  struct Case {
    std::string_view name;
    ImapError in;
    MailError out;
  } cases[] = {
      {"io",
       {K::kIo, "Connection reset by peer", ""},
       MailError::unreachable("Connection reset by peer")},
      {"no",
       {K::kNo, "Mailbox doesn't exist: X", "NONEXISTENT"},
       MailError::server_said("Mailbox doesn't exist: X")},
      {"bad",
       {K::kBad, "Error in IMAP command", ""},
       MailError::server_said("Error in IMAP command")},
      {"closed", {K::kClosed, "x", ""}, MailError::unreachable("the connection was closed")},
      {"parse",
       {K::kParse, "a list was not closed", ""},
       MailError::server_said("parse: a list was not closed")},
      {"validate",
       {K::kValidate, "invalid character in input: '\n'", ""},
       MailError::server_said("validate: invalid character in input: '\n'")},
      {"append", {K::kAppend, "x", ""}, MailError::server_said("could not append mail to mailbox")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mail_error_from_imap(c.in), c.out);
  }
  // The same kNo that means kServerSaid for other commands means a refusal at sign-in. A closed
  // connection is no verdict on the password, so it falls through to the general mapping.
  EXPECT_EQ(sign_in_error_from_imap({K::kNo, "nope", ""}), MailError::sign_in_refused("nope"));
  EXPECT_EQ(sign_in_error_from_imap({K::kClosed, "", ""}),
            MailError::unreachable("the connection was closed"));
}

TEST(ImapConnect, XOAuth2AgainstDovecot) {
  DovecotPeer d({.xoauth2 = true});
  d.accept_token("good-token", "alice@example.com");
  Server server = server_of(d, Security::kPlain);
  // Any sign-in kind other than kPassword takes the AUTHENTICATE path, with the token passed where
  // the password would be.
  auto good = imap_connect(server, "alice@example.com", "good-token", MailAuth::kMicrosoft);
  EXPECT_TRUE(good) << sentence(good);
  // A refused token: dovecot sends its error details as a second continuation,
  // which is answered with an empty line before the NO.
  auto bad = imap_connect(server, "alice@example.com", "stale-token", MailAuth::kMicrosoft);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MailError::Kind::kSignInRefused) << bad.error().text;
}

TEST(ImapConnect, XOAuth2Exchange) {
  std::vector<std::string> seen;
  // Plays a refused token step by step: the first continuation draws the encoded token, the second
  // carries error details, and the NO comes only after the client has replied to it.
  LinePeer peer([&](LineConn& c) {
    c.write("* OK ready\r\n");
    auto cmd = c.read_line();
    c.write("+ \r\n");
    auto first = c.read_line();
    c.write("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    auto second = c.read_line();
    c.write("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    c.wait_closed(std::chrono::seconds(5));
  });
  auto s = imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a@b.example", "tok",
                        MailAuth::kMicrosoft);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), MailError::sign_in_refused("Authentication failed."));
  auto lines = peer.lines();
  // One command and two continuation replies. A client that skipped the empty reply would leave
  // the peer waiting in its third read and the NO would never come.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "A1 AUTHENTICATE XOAUTH2");
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // joined up, \x01a would be read as one character and the "a" of "auth" would be lost.
  EXPECT_EQ(lines[1], util::base64_encode("user=a@b.example\x01"
                                          "auth=Bearer tok\x01\x01"));
  EXPECT_EQ(lines[2], "");

  // A continuation that is not valid base64 fails as kParse. That is neither NO nor BAD, so it is
  // reported as kServerSaid with the "parse: " prefix and does not blame the token.
  LinePeer garbled(answering("* OK ready", "+ not*base64"));
  auto g = imap_connect({"127.0.0.1", garbled.port(), Security::kPlain}, "a", "tok",
                        MailAuth::kMicrosoft);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind, MailError::Kind::kServerSaid);
  EXPECT_EQ(g.error().text.rfind("parse: ", 0), 0u);
}

TEST(ImapConnect, ICloudRetriesOnceWithTheNameBeforeTheAt) {
  // Accepts only the user "alice" (no domain); counts the LOGINs.
  std::atomic<int> logins{0};
  LinePeer peer([&](LineConn& c) {
    c.write("* OK ready\r\n");
    while (auto line = c.read_line()) {
      std::string tag = line->substr(0, line->find(' '));
      if (line->find(" LOGIN ") != std::string::npos) {
        ++logins;
        bool ok = line->find(" LOGIN \"alice\" ") != std::string::npos;
        c.write(tag + (ok ? " OK in\r\n" : " NO [AUTHENTICATIONFAILED] no\r\n"));
      } else {
        c.write(tag + " OK\r\n");
      }
    }
  });
  Server server{"127.0.0.1", peer.port(), Security::kPlain};
  struct Case {
    std::string_view name;
    std::string preset, user;
    bool signs_in;
    int logins;
  } cases[] = {
      {"icloud full address", "icloud", "alice@icloud.com", true, 2},
      {"other preset is tried once", "other", "alice@icloud.com", false, 1},
      {"icloud name starting with @", "icloud", "@alice", false, 1},
      {"icloud name without @", "icloud", "alicia", false, 1},
      {"icloud name without @ that works", "icloud", "alice", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is shared by all cases, so the count starts again for each.
    logins = 0;
    auto s = open_imap_session(account_of(server, c.user, "pw", c.preset));
    EXPECT_EQ(static_cast<bool>(s), c.signs_in);
    if (!s) {
      EXPECT_EQ(s.error().kind, MailError::Kind::kSignInRefused);
    }
    if (s) (*s).reset();  // closes; lets the peer's read end
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits only while LOGINs are short of the expected number; one too many is caught by the
    // equality check after it.
    while (logins < c.logins && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(logins, c.logins);
  }
  // An unreachable iCloud server is not tried again.
  std::uint16_t closed_port;
  {
    LinePeer gone([](LineConn&) {});
    closed_port = gone.port();
  }
  // This name would qualify for the cut, but the retry needs kSignInRefused, and a refused
  // connection gives kUnreachable.
  auto u = open_imap_session(
      account_of({"127.0.0.1", closed_port, Security::kPlain}, "alice@icloud.com", "pw", "icloud"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind, MailError::Kind::kUnreachable);
}

TEST(ImapConnect, StopRequestEndsABlockedRead) {
  LinePeer peer([](LineConn& c) {
    c.write("* OK ready\r\n");
    auto login = c.read_line();
    c.write(login->substr(0, login->find(' ')) + " OK in\r\n");
    c.wait_closed();  // never answers again
  });
  std::stop_source stop;
  auto s = imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a", "b", MailAuth::kPassword,
                        stop.get_token());
  ASSERT_TRUE(s) << sentence(s);
  // The delay lets the noop below block in its read first, so the request has to interrupt a wait
  // already under way.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // The sign-in resets the session's deadline to none, and the call is not wrapped in
  // with_imap_timeout.
  auto r = (*s)->noop();  // no deadline: only the stop request ends it
  // Joined before any assertion: ASSERT returns from the test on failure, and destroying a thread
  // that is still joinable ends the whole process.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImapError::Kind::kIo);
  // The exact text matters, because skip_greeting tells a stop from other I/O failures by
  // comparing with "stopped".
  EXPECT_EQ(r.error().text, "stopped");
}

TEST(ImapConnect, StepLimitNamesTheStep) {
  ShortImapLimits limits;
  LinePeer peer([](LineConn& c) {
    c.write("* OK ready\r\n");
    auto login = c.read_line();
    c.write(login->substr(0, login->find(' ')) + " OK in\r\n");
    c.wait_closed();
  });
  auto s =
      imap_connect({"127.0.0.1", peer.port(), Security::kPlain}, "a", "b", MailAuth::kPassword);
  ASSERT_TRUE(s) << sentence(s);
  // The session has no deadline after sign-in, so the wrapper's step limit is what ends this wait.
  // It sees that the deadline passed and reports the step name given here, not the underlying IMAP
  // error.
  auto r = with_imap_timeout(**s, kStepReadingNewMail,
                             [](ImapSession& x) { return x.examine("INBOX"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(mail_error_text(r.error()),
            "The mail server did not answer in time (reading new mail).");
}

}  // namespace
}  // namespace tamsolix::mail::imap
