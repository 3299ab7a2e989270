#include "mcp/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "mcp/connector_settings.h"
#include "mcp/http_for_test.h"
#include "mcp/state_for_test.h"
#include "mcp/status.h"
#include "mcp/texts.h"

namespace tamsolix::mcp {
namespace {

using tamsolix::testing::read_bytes;
using testing::ConnectorWorld;
using testing::RawClient;

bool answers_ping(std::uint16_t port, const std::string& key) {
  RawClient c(port);
  if (!c.connected()) return false;
  c.send(testing::http_request("POST", "/mcp", {"Host: localhost", "Authorization: Bearer " + key},
                               R"({"id":1,"method":"ping"})"));
  auto r = c.read_response();
  return r && r->status == 200;
}

TEST(ServerLifecycle, StartStoresThePortAndWritesTheFile) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto port = start_mcp_server(world.state);
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
  EXPECT_EQ(mcp_running_port(*world.state), *port);
  EXPECT_EQ(world.setting(texts::kPortSetting), std::to_string(*port));
  std::string key = mcp_key(*world.state);
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(key, *port, true));
  EXPECT_TRUE(answers_ping(*port, key));

  // A start while running answers the port and changes nothing.
  world.state->add_session("s", "Claude");
  world.set(texts::kPortSetting, "1");
  auto again = start_mcp_server(world.state);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *port);
  EXPECT_EQ(world.setting(texts::kPortSetting), "1");
  EXPECT_EQ(world.state->session_count(), 1u);

  stop_mcp_server(*world.state);
  EXPECT_EQ(mcp_running_port(*world.state), 0);
  EXPECT_EQ(world.state->session_count(), 0u);
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(key, 0, false));
}

TEST(ServerLifecycle, TakenPortFallsBackToOneTheSystemChooses) {
  ConnectorWorld first, second;
  first.set(texts::kPortSetting, "0");
  auto taken = start_mcp_server(first.state);
  ASSERT_TRUE(taken);
  second.set(texts::kPortSetting, "+" + std::to_string(*taken));
  auto port = start_mcp_server(second.state);
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, *taken);
  EXPECT_EQ(second.setting(texts::kPortSetting), std::to_string(*port));
  EXPECT_EQ(read_bytes(second.dir / "mcp.json"),
            mcp_file_text(mcp_key(*second.state), *port, true));

  // The next start tries the stored port first. Tests run side by side, and
  // another one may take the freed port for an outgoing connection before the
  // restart (the start then falls back, rightly): a few tries tell the two apart.
  bool reused = false;
  for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
    std::string stored = second.setting(texts::kPortSetting).value_or("");
    stop_mcp_server(*second.state);
    auto next = start_mcp_server(second.state);
    ASSERT_TRUE(next);
    reused = std::to_string(*next) == stored;
  }
  EXPECT_TRUE(reused);
}

TEST(ServerLifecycle, RestartAfterAConnectionTheServerClosedKeepsThePort) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto first = start_mcp_server(world.state);
  ASSERT_TRUE(first) << first.error();
  std::string key = mcp_key(*world.state);
  // The server closes first (the client asked it to), so its end of the
  // connection lingers in TIME_WAIT on the listening port. As in the test
  // above, a port taken meanwhile by another test's outgoing connection is
  // told apart by a few tries.
  bool kept = false;
  for (int attempt = 0; attempt < 5 && !kept; ++attempt) {
    std::uint16_t port = mcp_running_port(*world.state);
    RawClient c(port);
    ASSERT_TRUE(c.send(testing::http_request(
        "POST", "/mcp", {"Host: localhost", "Authorization: Bearer " + key, "Connection: close"},
        R"({"id":1,"method":"ping"})")));
    ASSERT_TRUE(c.read_response());
    ASSERT_TRUE(c.closed_by_server());
    stop_mcp_server(*world.state);
    auto again = start_mcp_server(world.state);
    ASSERT_TRUE(again) << again.error();
    kept = *again == port;
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(world.setting(texts::kPortSetting), std::to_string(mcp_running_port(*world.state)));
}

// A stop without a server still writes the file, with the key this run knows,
// and makes none: the self-test's exit would otherwise leave a key in its
// keychain service. It asks no keychain for one either (it runs on the window's
// thread as the program quits): a key only the keychain holds stays out of the
// file, which no bridge reads while it says not running.
TEST(ServerLifecycle, StopWithoutServerStillWritesTheFileAndMakesNoKey) {
  struct Case {
    std::string_view name;
    std::optional<std::string> in_keychain, in_setting;
    std::string in_file;
  };
  const Case cases[] = {
      {"no key anywhere", std::nullopt, std::nullopt, ""},
      {"a key of an earlier run in the keychain", "K-earlier-run", std::nullopt, ""},
      {"a key in the legacy setting", std::nullopt, "K-legacy", "K-legacy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectorWorld world;
    if (c.in_keychain) {
      ASSERT_TRUE(world.data->secrets().set_secret(texts::kKeyEntry, *c.in_keychain));
    }
    if (c.in_setting) world.set(texts::kLegacyKeySetting, *c.in_setting);
    stop_mcp_server(*world.state);
    EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(c.in_file, 0, false));
    auto stored = world.data->secrets().get_secret(texts::kKeyEntry);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, c.in_keychain);
    EXPECT_EQ(world.setting(texts::kLegacyKeySetting), c.in_setting);
    if (c.in_keychain) {
      ASSERT_TRUE(world.data->secrets().delete_secret(texts::kKeyEntry));
    }
  }
}

TEST(ServerLifecycle, StopAnswersEveryWaitingAskNo) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  ASSERT_TRUE(start_mcp_server(world.state));
  std::vector<AskReceiver> waiting;
  for (int i = 0; i < 2; ++i) {
    auto channel = make_ask_channel();
    McpAsk ask;
    ask.id = world.state->next_ask_id();
    ask.reply = std::move(channel.sender);
    std::lock_guard lock(world.state->asks_mutex());
    world.state->asks().emplace(ask.id, std::move(ask));
    waiting.push_back(std::move(channel.receiver));
  }
  stop_mcp_server(*world.state);
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto& r : waiting) EXPECT_EQ(r.wait_until(soon), AskWait::kRefused);
  std::lock_guard lock(world.state->asks_mutex());
  EXPECT_TRUE(world.state->asks().empty());
  EXPECT_EQ(world.state->next_ask_id(), 3u) << "the counter is never reset";
}

TEST(ServerAutostart, StartsOnlyWhenSwitchedOn) {
  for (std::string_view mode : {"", "off", "Read", "on"}) {
    SCOPED_TRACE(mode);
    ConnectorWorld world;
    world.set(texts::kModeSetting, mode);
    mcp_autostart(world.state);
    EXPECT_EQ(mcp_running_port(*world.state), 0);
    EXPECT_FALSE(std::filesystem::exists(world.dir / "mcp.json"));
  }
  for (std::string_view mode : {"read", "ask"}) {
    SCOPED_TRACE(mode);
    ConnectorWorld world;
    world.set(texts::kModeSetting, mode);
    world.set(texts::kPortSetting, "0");
    mcp_autostart(world.state);
    EXPECT_NE(mcp_running_port(*world.state), 0);
    EXPECT_FALSE(world.state->start_error());
  }
}

// Both binds fail when no descriptor is left for a socket. Run in a child
// process, since the limit holds for the whole process.
TEST(ServerAutostartDeathTest, FailedStartKeepsItsTextForTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConnectorWorld world;
  world.set(texts::kModeSetting, "ask");
  (void)mcp_key(*world.state);
  auto start_without_descriptors = [&] {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    mcp_autostart(world.state);
    auto error = world.state->start_error();
    bool as_expected = error && error->starts_with("could not listen on this computer: ") &&
                       mcp_running_port(*world.state) == 0 &&
                       !std::filesystem::exists(world.dir / "mcp.json") &&
                       mcp_status_view(*world.state).error == error;
    if (!as_expected) std::fprintf(stderr, "error: %s\n", error ? error->c_str() : "(none)");
    std::_Exit(as_expected ? 0 : 1);
  };
  EXPECT_EXIT(start_without_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(AskChannel, ThreeOutcomesAndWhetherTheAnswerArrived) {
  {
    auto c = make_ask_channel();
    EXPECT_TRUE(c.sender.send(true));
    EXPECT_EQ(c.receiver.wait_until(std::chrono::steady_clock::now()), AskWait::kAllowed);
  }
  {
    auto c = make_ask_channel();
    { AskSender dropped = std::move(c.sender); }
    EXPECT_EQ(c.receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)),
              AskWait::kClosed);
  }
  {
    auto c = make_ask_channel();
    EXPECT_EQ(
        c.receiver.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
        AskWait::kTimedOut);
  }
  {
    auto c = make_ask_channel();
    { AskReceiver gone = std::move(c.receiver); }
    EXPECT_FALSE(c.sender.send(true));
  }
}

}  // namespace
}  // namespace tamsolix::mcp
