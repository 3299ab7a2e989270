#include "mcp/status.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/command_registry.h"
#include "mcp/connector_settings.h"
#include "mcp/http_for_test.h"
#include "mcp/state_for_test.h"
#include "mcp/texts.h"

namespace tamsolix::mcp {
namespace {

using tamsolix::testing::read_bytes;
using testing::ConnectorWorld;

TEST(ConnectorStatus, WhileStopped) {
  ConnectorWorld world;
  std::string key = mcp_key(*world.state);
  EXPECT_EQ(mcp_status_json(mcp_status_view(*world.state)).dump(),
            R"({"mode":"off","running":false,"port":0,"url":"","key":")" + key +
                R"(","clients":[],"claudeCode":"","httpConfig":"","error":null})");
}

TEST(ConnectorStatus, WhileRunningWithSetUpTexts) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto status = mcp_configure(world.state, "read");
  ASSERT_TRUE(status) << status.error();
  std::string url = "http://127.0.0.1:" + std::to_string(status->port) + "/mcp";
  EXPECT_EQ(status->mode, "read");
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->url, url);
  EXPECT_EQ(status->claude_code,
            "claude mcp add --transport http tamsolix " + url +
                " --header \"Authorization: Bearer " + status->key + "\"");
  EXPECT_EQ(status->http_config, "{\n"
                                 "  \"mcpServers\": {\n"
                                 "    \"tamsolix\": {\n"
                                 "      \"headers\": {\n"
                                 "        \"Authorization\": \"Bearer " +
                                     status->key +
                                     "\"\n"
                                     "      },\n"
                                     "      \"url\": \"" +
                                     url +
                                     "\"\n"
                                     "    }\n"
                                     "  }\n"
                                     "}");
}

TEST(ConnectorStatus, ClientsAreSortedAndDistinct) {
  ConnectorWorld world;
  world.state->add_session("a", "Zed");
  world.state->add_session("b", "Claude");
  world.state->add_session("c", "Claude");
  EXPECT_EQ(mcp_status_view(*world.state).clients, (std::vector<std::string>{"Claude", "Zed"}));
}

TEST(ConnectorConfigure, RefusesUnknownModesAndKeepsTheStoredOne) {
  ConnectorWorld world;
  world.set(texts::kModeSetting, "read");
  for (std::string mode : {"Ask", "on", ""}) {
    SCOPED_TRACE(mode);
    auto r = mcp_configure(world.state, mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown mode '" + mode + "'");
    EXPECT_EQ(world.setting(texts::kModeSetting), "read");
  }
}

TEST(ConnectorConfigure, ReadThenAskKeepsTheServerThenOffStopsIt) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto read = mcp_configure(world.state, "read");
  ASSERT_TRUE(read);
  world.state->add_session("s", "Claude");
  auto ask = mcp_configure(world.state, "ask");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->port, read->port);
  EXPECT_EQ(ask->mode, "ask");
  EXPECT_EQ(ask->clients, std::vector<std::string>{"Claude"});
  auto off = mcp_configure(world.state, "off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->running);
  EXPECT_EQ(off->port, 0);
  EXPECT_TRUE(off->clients.empty());
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(off->key, 0, false));
  EXPECT_EQ(world.setting(texts::kModeSetting), "off");
}

TEST(ConnectorNewKey, RunningServerRefusesTheOldKey) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto before = mcp_configure(world.state, "ask");
  ASSERT_TRUE(before);
  auto after = mcp_new_key(*world.state);
  EXPECT_NE(after.key, before->key);
  EXPECT_EQ(after.port, before->port);
  EXPECT_NE(after.claude_code.find(after.key), std::string::npos);
  EXPECT_NE(after.http_config.find(after.key), std::string::npos);
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(after.key, after.port, true));

  auto ping = [&](const std::string& key) {
    testing::RawClient c(after.port);
    c.send(testing::http_request("POST", "/mcp", {"Host: localhost", "Authorization: Bearer " + key},
                                 R"({"id":1,"method":"ping"})"));
    auto r = c.read_response();
    return r ? r->status : 0;
  };
  EXPECT_EQ(ping(before->key), 401);
  EXPECT_EQ(ping(after.key), 200);
}

TEST(ConnectorNewKey, WhileStoppedRewritesTheFile) {
  ConnectorWorld world;
  auto status = mcp_new_key(*world.state);
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(status.key, 0, false));
}

TEST(ConnectorNewKey, AStopAtTheSameTimeHasTheLastWord) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  ASSERT_TRUE(mcp_configure(world.state, "ask"));
  // The worst moment for a stop (mode "off", the exit): "New key" has read
  // the running port and not yet written the file. The stop gets in there
  // only when nothing keeps it out.
  bool stopped_in_between = false;
  set_new_key_file_hook_for_testing([&] {
    std::async(std::launch::async, [&] {
      if (!world.state->start_mutex().try_lock()) return;
      world.state->start_mutex().unlock();
      stop_mcp_server(*world.state);
      stopped_in_between = true;
    }).get();
  });
  auto status = mcp_new_key(*world.state);
  set_new_key_file_hook_for_testing(nullptr);
  // Otherwise the stop waited for "New key" and comes now.
  if (!stopped_in_between) stop_mcp_server(*world.state);
  EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(status.key, 0, false));
}

TEST(ConnectorCommands, AreRegistered) {
  commands::CommandRegistry registry;
  register_mcp_commands(registry);
  ASSERT_TRUE(registry.find("mcp_status"));
  // Both may wait on the keychain: never on the window's main thread.
  EXPECT_EQ(registry.find("mcp_status")->mode, commands::RunMode::kTask);
  EXPECT_EQ(registry.find("mcp_new_key")->mode, commands::RunMode::kTask);
  EXPECT_EQ(registry.find("mcp_configure")->mode, commands::RunMode::kTask);
}

}  // namespace
}  // namespace tamsolix::mcp
