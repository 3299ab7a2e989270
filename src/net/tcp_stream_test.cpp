#include "net/tcp_stream.h"

#include <gtest/gtest.h>

#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "peers/tls_peer.h"

namespace tamsolix::net {
namespace {

using peers::LineConn;
using peers::LinePeer;

std::unique_ptr<TcpStream> connect_to(std::uint16_t port) {
  auto s = TcpStream::connect("127.0.0.1", port, std::chrono::seconds(5),
                              Clock::now() + std::chrono::seconds(10));
  EXPECT_TRUE(s) << (s ? "" : s.error().text);
  if (!s) return nullptr;
  (*s)->set_deadline(Clock::now() + std::chrono::seconds(10));
  return std::move(*s);
}

TEST(TcpStream, ReadsLinesAndExactBytes) {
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
  auto too_long = s->read_line(long_line, 50);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, StreamErrorKind::kTooLong);
}

TEST(TcpStream, EndOfStreamDeadlineAndStop) {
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

}  // namespace
}  // namespace tamsolix::net
