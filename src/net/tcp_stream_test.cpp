/*
 * Runs TcpStream against peers on the loopback address and checks both the data it returns and the
 * kind of each error. Most cases get a stream from connect_to, then drive reads, writes or a
 * handshake in the test's own thread. The name lookup case starts a child process instead, because
 * it needs its own /etc/resolv.conf and its own port 53; the child runs a test of this same binary
 * and hands a short text back to the parent. In those texts, "ok" means success for a lookup,
 * while an empty text means success for the resolver set-up.
 */
#include "net/tcp_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "peers/tls_peer.h"
#include "support/test_support.h"

namespace tamsolix::net {
namespace {

using peers::LineConn;
using peers::LinePeer;

// Gives null after recording the failure, so callers must assert on the result before using it.
// The stream leaves with a fresh ten-second deadline, so a peer that stalls fails the test rather
// than hanging it; a test that needs another limit sets it afterwards.
std::unique_ptr<TcpStream> connect_to(std::uint16_t port) {
  auto s = TcpStream::connect("127.0.0.1", port, std::chrono::seconds(5),
                              Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(s) << (s ? "" : s.error().text);
  if (!s) return nullptr;
  (*s)->set_deadline(Clock::now() + std::chrono::seconds(10));
  return std::move(*s);
}

bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure, since the resolver must not read half a configuration.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In a test child started in a user, mount and network namespace of its own:
// the loopback up and `resolv_conf` bound over /etc/resolv.conf. The
// machine's configuration is never touched. Empty when it worked.
std::string private_resolver(const std::string& resolv_conf) {
  // Never bind over the machine's own file.
  if (!testing::test_child_has_own_namespace("mnt") ||
      !testing::test_child_has_own_namespace("net"))
    return "not in mount and network namespaces of its own";
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char path[] = "/tmp/resolv-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  if (!write_file(path, resolv_conf)) return "write failed";
  // The mount holds the file itself rather than its name, so the name in /tmp can be removed
  // straight after.
  if (::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return "bind failed";
  ::unlink(path);
  // A new network namespace starts with its loopback down. The socket carries no data; it is only
  // a handle for the interface ioctls.
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  // The current flags are read first so that setting IFF_UP keeps the others.
  if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) return "lo flags failed";
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) return "lo up failed";
  ::close(sock);
  return "";
}

// In a process of its own whose only name server is a UDP socket on
// 127.0.0.1:53 that reads every question and never answers: a connect to a
// name with `limit`, stopped after `stop_after`. Gives "ok" when it failed as
// `want`, otherwise what happened.
std::string lookup_with_silent_resolver(std::chrono::milliseconds limit,
                                        std::chrono::milliseconds stop_after,
                                        StreamErrorKind want) {
  // The three numbers travel as decimal text in the order the child reads them: limit, stop delay,
  // wanted kind. Mapping to root in the new user namespace is what permits the mount and the bind
  // to port 53.
  return testing::output_of_test_child(
      "SilentResolverChild.Connect",
      {std::to_string(limit.count()), std::to_string(stop_after.count()),
       std::to_string(static_cast<int>(want))},
      {"--user", "--map-root-user", "--mount", "--net"});
}

std::string connect_with_silent_resolver(std::chrono::milliseconds limit,
                                         std::chrono::milliseconds stop_after,
                                         StreamErrorKind want) {
  // Left alone, the resolver would wait 5 s on each of 3 tries, about 15 s. That is well past the
  // 1.5 s limit and the 0.5 s stop used by the cases, so a quick end must come from connect
  // itself.
  std::string said = private_resolver("nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
  if (!said.empty()) return said;
  // Holding the port is enough: questions queue here unread. With nothing bound, the query would
  // be refused at once and the lookup could end before the limit or the stop.
  int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return "bind 53 failed";
  std::stop_source stop;
  // The predicate stays false, so the wait ends after `stop_after` or when the jthread's
  // destructor cancels it. The second way lets a case with a 60 s delay finish as soon as connect
  // returns. `stop` is declared earlier and so outlives this thread.
  std::jthread stopper([&](std::stop_token cancelled) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, cancelled, stop_after, [] { return false; })) stop.request_stop();
  });
  auto s =
      TcpStream::connect("mail.example.com", 993, limit, Clock::now() + limit, stop.get_token());
  if (s) return "connected";
  return s.error().kind == want ? "ok" : "wrong kind: " + s.error().text;
}

// The body of lookup_with_silent_resolver, in a process of its own.
TEST(SilentResolverChild, Connect) {
  // In an ordinary run of the whole binary there are no child arguments, and the test skips.
  auto args = testing::test_child_args("SilentResolverChild.Connect");
  if (!args || args->size() != 3) GTEST_SKIP() << "runs only as the child of a lookup case";
  auto ms = [](const std::string& text) { return std::chrono::milliseconds(std::stoll(text)); };
  testing::answer_test_parent(connect_with_silent_resolver(
      ms((*args)[0]), ms((*args)[1]), static_cast<StreamErrorKind>(std::stoi((*args)[2]))));
}

TEST(TcpStream, NameLookupEndsAtTheDeadlineAndOnStop) {
  using namespace std::chrono_literals;
  struct Case {
    std::string_view name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds stop_after;
    StreamErrorKind want;
  };
  // In each case the other bound is 60 s, far enough away that the error kind shows which one
  // ended the lookup.
  const Case cases[] = {
      {"the limit passes first", 1500ms, 60s, StreamErrorKind::kTimedOut},
      {"a stop comes first", 60s, 500ms, StreamErrorKind::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookup_with_silent_resolver(c.limit, c.stop_after, c.want), "ok");
  }
}

TEST(TcpStream, ReadsLinesAndExactBytes) {
  // Everything goes out in one write, so the reads also check that bytes received beyond one
  // result are kept for the next.
  LinePeer peer([](LineConn& c) {
    c.write("first line\r\nabcdef" + std::string(100, 'x') + "\nrest");
    c.wait_closed();
  });
  auto s = connect_to(peer.port());
  ASSERT_TRUE(s);
  std::string line;
  ASSERT_TRUE(s->read_line(line, 100));
  EXPECT_EQ(line, "first line\r\n");
  std::string bytes;
  ASSERT_TRUE(s->read_exact(3, bytes));
  EXPECT_EQ(bytes, "abc");
  std::string long_line;
  // After "abc" is taken, the line still holds "def", 100 x's and the LF: 104 bytes against a
  // limit of 50.
  auto too_long = s->read_line(long_line, 50);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, StreamErrorKind::kTooLong);
}

TEST(TcpStream, EndOfStreamDeadlineAndStop) {
  // Seven bytes and no LF, so the read can end only with the end of the stream.
  LinePeer closes([](LineConn& c) { c.write("partial"); });
  auto a = connect_to(closes.port());
  ASSERT_TRUE(a);
  std::string out;
  auto closed = a->read_line(out, 100);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, StreamErrorKind::kClosed);

  LinePeer silent([](LineConn& c) { c.wait_closed(); });
  auto b = connect_to(silent.port());
  ASSERT_TRUE(b);
  b->set_deadline(Clock::now() + std::chrono::milliseconds(200));
  auto late = b->read_line(out, 100);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, StreamErrorKind::kTimedOut);

  std::stop_source stop;
  // The same stream is used again after its timeout, which must therefore leave it open. With no
  // deadline and the stop requested before the read, only the token can end it.
  b->set_deadline(kNoDeadline);
  b->set_stop_token(stop.get_token());
  stop.request_stop();
  auto stopped = b->read_line(out, 100);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StreamErrorKind::kStopped);
}

TEST(TcpStream, TlsTrustsOnlyWhatItShould) {
  peers::trust_test_ca();
  struct Case {
    std::string_view name;
    std::string cert;
    // The peer is reached by address, so the verifier's text for a wrong name speaks of an IP
    // address rather than a hostname.
    std::string error;  // empty: the handshake succeeds
  } cases[] = {
      {"test authority", "server", ""},
      {"another name", "wrong", "certificate verify failed: IP address mismatch"},
      {"self-signed", "self", "certificate verify failed: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::TlsPeer peer(c.cert);
    auto s = connect_to(peer.port());
    ASSERT_TRUE(s);
    auto tls = s->start_tls("127.0.0.1");
    if (c.error.empty()) {
      ASSERT_TRUE(tls) << tls.error().text;
      // A request and its status line show that data passes both ways after the handshake.
      ASSERT_TRUE(s->write_all("GET / HTTP/1.0\r\n\r\n"));
      std::string line;
      ASSERT_TRUE(s->read_line(line, 1000));
      EXPECT_EQ(line.rfind("HTTP/1.0 200", 0), 0u) << line;
    } else {
      ASSERT_FALSE(tls);
      EXPECT_EQ(tls.error().kind, StreamErrorKind::kTls);
      EXPECT_EQ(tls.error().text, c.error);
      EXPECT_FALSE(s->is_open());
    }
  }
}

TEST(TcpStream, ServerNamesUsableForTls) {
  EXPECT_TRUE(is_valid_tls_server_name("imap.example.com"));
  EXPECT_TRUE(is_valid_tls_server_name("127.0.0.1"));
  EXPECT_TRUE(is_valid_tls_server_name("::1"));
  EXPECT_TRUE(is_valid_tls_server_name("localhost."));
  EXPECT_FALSE(is_valid_tls_server_name("exa mple.com"));
  EXPECT_FALSE(is_valid_tls_server_name("-bad.example"));
  EXPECT_FALSE(is_valid_tls_server_name("a..b"));
  EXPECT_FALSE(is_valid_tls_server_name(""));
  // The label is 64 characters, one over the limit, while the whole name is only 68, so the label
  // rule alone must refuse it.
  EXPECT_FALSE(is_valid_tls_server_name(std::string(64, 'a') + ".com"));
}

}  // namespace
}  // namespace tamsolix::net
