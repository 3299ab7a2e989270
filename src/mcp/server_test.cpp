#include "mcp/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "jobs/engine_fixture_for_test.h"
#include "mcp/asks.h"
#include "mcp/connector_settings.h"
#include "mcp/http_for_test.h"
#include "mcp/request.h"
#include "mcp/state_for_test.h"
#include "mcp/status.h"
#include "mcp/texts.h"
#include "store/keychain.h"
#include "store/wipe.h"
#include "support/locked_keychain.h"
#include "support/stopped_keychain.h"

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

// The owner switches the connector off and on again at once: it comes back on
// the port every assistant was set up with, not on one the system chose
// because the stopped server still held its port.
TEST(ServerLifecycle, ARestartRightAfterAStopKeepsThePort) {
  ConnectorWorld world;
  world.set(texts::kPortSetting, "0");
  auto first = start_mcp_server(world.state);
  ASSERT_TRUE(first) << first.error();
  for (int restart = 0; restart < 20; ++restart) {
    stop_mcp_server(*world.state);
    auto again = start_mcp_server(world.state);
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(*again, *first) << "restart " << restart;
  }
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

// One request on a connection of its own: its status, and the session id it
// was given (empty when none).
std::pair<int, std::string> post(std::uint16_t port, const std::string& key, std::string_view body,
                                 const std::string& session = "") {
  RawClient c(port);
  if (!c.connected()) return {0, ""};
  std::vector<std::string> head = {"Host: localhost", "Authorization: Bearer " + key};
  if (!session.empty()) head.push_back("mcp-session-id: " + session);
  c.send(testing::http_request("POST", "/mcp", head, body));
  auto r = c.read_response();
  if (!r) return {0, ""};
  return {r->status, r->header("mcp-session-id").value_or("")};
}

constexpr std::string_view kInitialize =
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Claude"}}})";
constexpr std::string_view kPing = R"({"id":2,"method":"ping"})";

// Whoever deletes everything to end an assistant's access: the old key opens
// nothing from the wipe's answer on, whatever the connector was doing, and
// the key made when it is switched on again is the one a restart finds.
TEST(ConnectorAfterDeleteEverything, TheOldKeyIsRefusedAndANewOneOutlivesARestart) {
  ASSERT_TRUE(tamsolix::testing::keychain_available());
  set_ask_wait_for_testing(std::chrono::seconds(30));  // a failing case ends soon
  struct Case {
    std::string_view name;
    std::string_view mode;  // before the wipe
    bool ask_waiting = false;
    bool switched_on_during_the_wipe = false;
  } cases[] = {
      {"running, with a session open", "read"},
      {"running, with an ask waiting", "ask", true},
      {"switched on again while the wipe runs", "read", false, true},
      {"switched off", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string service = tamsolix::testing::unique_keychain_service();
    ConnectorWorld world(std::make_shared<store::Keychain>(service));
    register_connector_wipe_hook(world.state);
    world.set(texts::kPortSetting, "0");
    // On first, so that a connector switched off has a key it used.
    ASSERT_TRUE(mcp_configure(world.state, "read"));
    auto before = mcp_configure(world.state, std::string(c.mode));
    ASSERT_TRUE(before) << before.error();
    const std::string old_key = before->key;
    ASSERT_EQ(*world.data->secrets().get_secret(texts::kKeyEntry), old_key);

    std::string session;
    std::optional<RawClient> open;  // the session's connection, kept open
    std::future<Result<void>> asking;
    if (before->running) {
      auto [status, id] = post(before->port, old_key, kInitialize);
      ASSERT_EQ(status, 200);
      session = id;
      open.emplace(before->port);
      ASSERT_TRUE(open->send(testing::http_request(
          "POST", "/mcp",
          {"Host: localhost", "Authorization: Bearer " + old_key, "mcp-session-id: " + session},
          kPing)));
      auto r = open->read_response();
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200);
    }
    if (c.ask_waiting) {
      asking = std::async(std::launch::async, [&] {
        return ask_person(*world.state, "Claude", "skip", "Skip it",
                          AskOrigin{session, 3, {}, world.state->key_generation()});
      });
      ASSERT_TRUE(jobs::wait_until([&] { return mcp_asks_json(*world.state).size() == 1; }));
    }
    std::optional<Result<McpStatus>> switched_on;
    if (c.switched_on_during_the_wipe) {
      // Registered before, so it runs while the wipe has not yet ended the
      // connector: it would start a server with the key being removed.
      world.data->register_wipe_hook(
          [&] { switched_on = mcp_configure(world.state, std::string("ask")); });
    }

    auto left = store::wipe_data(*world.data, store::kKeychainService);
    ASSERT_TRUE(left) << left.error();
    EXPECT_TRUE(left->empty());

    // Stopped, with nothing of the old key left anywhere.
    if (switched_on) {
      ASSERT_FALSE(*switched_on);
      EXPECT_EQ(switched_on->error(), store::kDeletingEverything);
    }
    // The window's status of a connector that is off makes no key either:
    // the keychain stays as empty as the wipe left it.
    auto status = mcp_status_view(*world.state);
    EXPECT_EQ(status.mode, "off");
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.clients.empty());
    EXPECT_EQ(status.key, "");
    EXPECT_EQ(tamsolix::testing::keychain_attributes(service), "");
    EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text("", 0, false));
    if (open) {
      EXPECT_TRUE(open->closed_by_server());
    }
    if (c.ask_waiting) {
      auto answer = asking.get();
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), texts::kNotAllowed);
    }

    // Switched on again: a new key, stored; the old one is refused on the
    // session it opened and on a new one.
    auto again = mcp_configure(world.state, "read");
    ASSERT_TRUE(again) << again.error();
    const std::string new_key = again->key;
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(*world.data->secrets().get_secret(texts::kKeyEntry), new_key);
    EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text(new_key, again->port, true));
    if (!session.empty()) {
      EXPECT_EQ(post(again->port, old_key, kPing, session).first, 401);
    }
    EXPECT_EQ(post(again->port, old_key, kInitialize).first, 401);
    EXPECT_EQ(post(again->port, new_key, kInitialize).first, 200);

    // The next start of the program finds the new key.
    stop_mcp_server(*world.state);
    auto data = tamsolix::testing::open_test_data(world.dir.path(),
                                                  std::make_shared<store::Keychain>(service));
    auto restarted = std::make_shared<McpState>(world.dir.path(), data, nullptr, nullptr);
    mcp_autostart(restarted);
    std::uint16_t port = mcp_running_port(*restarted);
    ASSERT_NE(port, 0);
    EXPECT_EQ(mcp_key(*restarted), new_key);
    EXPECT_EQ(post(port, new_key, kPing).first, 200);
    EXPECT_EQ(post(port, old_key, kPing).first, 401);
    stop_mcp_server(*restarted);

    ASSERT_TRUE(data->secrets().delete_secret(texts::kKeyEntry));
    EXPECT_EQ(tamsolix::testing::keychain_attributes(service), "");
  }
  set_ask_wait_for_testing(kAskWait);
}

// The keychain did not remove the old key (it stays listed as left, or the
// keychain could not be searched): it is never taken back, neither when the
// connector is switched on again nor after a restart, whatever the keychain
// holds by then; the next key is a new one, stored over it.
TEST(ConnectorAfterDeleteEverything, AKeyTheKeychainKeptIsNotTakenBack) {
  enum class Keychain { kRefusing, kLocked, kStopped };
  struct Case {
    std::string_view name;
    Keychain keychain;
    bool restart;
  } cases[] = {
      {"a removal refused, switched on again", Keychain::kRefusing, false},
      {"a removal refused, after a restart", Keychain::kRefusing, true},
      {"the keyring locked, after a restart", Keychain::kLocked, true},
      {"the daemon stopped, after a restart", Keychain::kStopped, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<tamsolix::testing::MemorySecretStore> memory;
    std::shared_ptr<store::SecretStore> secrets;
    std::string service = tamsolix::testing::unique_keychain_service();
    if (c.keychain == Keychain::kRefusing) {
      memory = std::make_shared<tamsolix::testing::MemorySecretStore>();
      secrets = memory;
    } else if (tamsolix::testing::StoppedKeychain::allowed()) {
      // The program's keychain gives up soon, so that a stalled wipe ends.
      secrets = std::make_shared<store::Keychain>(service, std::chrono::seconds(2));
    } else {
      continue;  // runs in the CTest entry mcp_stalled_keychain
    }
    // What the keychain holds, asked with the program's time limit lifted.
    auto stored = [&]() -> std::optional<std::string> {
      if (memory) return (*memory->get_secret(texts::kKeyEntry));
      auto held = store::Keychain(service).get_secret(texts::kKeyEntry);
      return held ? *held : std::nullopt;
    };

    ConnectorWorld world(secrets);
    register_connector_wipe_hook(world.state);
    world.set(texts::kPortSetting, "0");
    auto before = mcp_configure(world.state, "ask");
    ASSERT_TRUE(before) << before.error();
    const std::string old_key = before->key;
    ASSERT_EQ(stored(), old_key);
    {
      std::optional<tamsolix::testing::LockedKeychain> locked;
      std::optional<tamsolix::testing::StoppedKeychain> stopped;
      std::string left_entry(texts::kKeyEntry);
      if (c.keychain == Keychain::kRefusing) {
        memory->fail_delete = "the keychain is locked";
        memory->fail_get = "the keychain is locked";
      } else if (c.keychain == Keychain::kLocked) {
        locked.emplace();
        ASSERT_EQ(locked->problem(), "");
      } else {
        stopped.emplace();
        ASSERT_EQ(stopped->problem(), "");
        left_entry = store::kUnsearchedEntries;
      }
      auto left = store::wipe_data(*world.data, store::kKeychainService);
      ASSERT_TRUE(left) << left.error();
      EXPECT_EQ(*left, std::vector<std::string>{std::string(store::kKeychainService) + " / " +
                                                left_entry});
      EXPECT_EQ(read_bytes(world.dir / "mcp.json"), mcp_file_text("", 0, false));
      if (memory) memory->fail_get.clear();
    }  // unlocked, or running again
    ASSERT_EQ(stored(), old_key);

    std::shared_ptr<McpState> state = world.state;
    if (c.restart) {
      auto data = tamsolix::testing::open_test_data(
          world.dir.path(), memory ? secrets : std::make_shared<store::Keychain>(service));
      state = std::make_shared<McpState>(world.dir.path(), data, nullptr, nullptr);
    }
    auto again = mcp_configure(state, "read");
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->key, old_key);
    EXPECT_TRUE(jobs::wait_until([&] { return stored() == again->key; }));
    EXPECT_EQ(post(again->port, old_key, kPing).first, 401);
    EXPECT_EQ(post(again->port, again->key, kPing).first, 200);
    EXPECT_TRUE(jobs::wait_until([&] { return !mcp_status_view(*state).error; }));
    stop_mcp_server(*state);
    if (!memory) {
      ASSERT_TRUE(store::Keychain(service).delete_secret(texts::kKeyEntry));
    }
  }
}

// A keychain whose searches and removals wait, once held, until the test
// lets them go: delete everything caught while a stalled keychain keeps it
// for half a minute.
class HeldRemovals : public tamsolix::testing::MemorySecretStore {
 public:
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
  }
  // Whether a call waits (false only when the test is broken).
  bool wait_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  void let_go() {
    std::lock_guard lock(mu_);
    holding_ = false;
    cv_.notify_all();
  }

 protected:
  Result<void> remove_secret(std::string_view entry) override {
    wait_while_held();
    return MemorySecretStore::remove_secret(entry);
  }
  Result<std::vector<std::string>> find_entries() override {
    wait_while_held();
    return MemorySecretStore::find_entries();
  }

 private:
  void wait_while_held() {
    std::unique_lock lock(mu_);
    if (!holding_) return;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !holding_; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false, held_ = false;
};

// A connector in "ask", running with its key, on a keychain whose removals
// the test holds.
struct ConnectorOnAHeldKeychain {
  ConnectorOnAHeldKeychain() {
    register_connector_wipe_hook(world.state);
    world.set(texts::kPortSetting, "0");
    auto status = mcp_configure(world.state, "ask");
    if (status) before = std::move(*status);
  }
  std::shared_ptr<HeldRemovals> secrets = std::make_shared<HeldRemovals>();
  ConnectorWorld world{secrets};
  McpStatus before;  // not running when the start failed
};

// Delete everything under way, held at its first search or removal until
// finish(), or the end of the scope when a check failed.
class HeldWipe {
 public:
  explicit HeldWipe(ConnectorOnAHeldKeychain& on) : secrets_(*on.secrets) {
    secrets_.hold();
    wiping_ = std::async(std::launch::async, [&data = *on.world.data] {
      return store::wipe_data(data, store::kKeychainService);
    });
  }
  ~HeldWipe() { secrets_.let_go(); }
  HeldWipe(const HeldWipe&) = delete;
  HeldWipe& operator=(const HeldWipe&) = delete;

  // Whether the wipe came as far as the keychain (false only when the test
  // is broken).
  bool held() { return secrets_.wait_held(); }
  Result<std::vector<std::string>> finish() {
    secrets_.let_go();
    return wiping_.get();
  }

 private:
  HeldRemovals& secrets_;
  std::future<Result<std::vector<std::string>>> wiping_;
};

// From the press on, before the keychain has removed anything: the connector
// is stopped, its sessions are ended, its key opens nothing and no other key
// is made.
TEST(ConnectorAfterDeleteEverything, TheOldKeyOpensNothingWhileTheKeychainWorks) {
  ConnectorOnAHeldKeychain on;
  ASSERT_TRUE(on.before.running);
  const std::uint16_t port = on.before.port;
  const std::string old_key = on.before.key;
  auto [status, session] = post(port, old_key, kInitialize);
  ASSERT_EQ(status, 200);
  RawClient open(port);
  ASSERT_TRUE(open.send(testing::http_request(
      "POST", "/mcp",
      {"Host: localhost", "Authorization: Bearer " + old_key, "mcp-session-id: " + session},
      kPing)));
  auto first = open.read_response();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);

  HeldWipe wipe(on);
  ASSERT_TRUE(wipe.held());

  EXPECT_TRUE(open.closed_by_server());
  EXPECT_NE(post(port, old_key, kPing, session).first, 200);
  EXPECT_NE(post(port, old_key, kInitialize).first, 200);
  // Whatever server would take a request now, the key test refuses it.
  auto verdict = check_request_head(*on.world.state, RequestHead{"POST", "/mcp", "localhost", false,
                                                                 "Bearer " + old_key, session});
  EXPECT_EQ(verdict.answer.value_or(McpResponse{}).status, 401);
  auto during = mcp_status_view(*on.world.state);
  EXPECT_FALSE(during.running);
  EXPECT_EQ(during.key, "");
  EXPECT_TRUE(during.clients.empty());
  EXPECT_EQ(read_bytes(on.world.dir / "mcp.json"), mcp_file_text("", 0, false));
  EXPECT_EQ(on.secrets->entries(),
            (std::map<std::string, std::string>{{std::string(texts::kKeyEntry), old_key}}));

  auto left = wipe.finish();
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->empty());
  EXPECT_TRUE(on.secrets->entries().empty());
}

// The program ended while the keychain still works on the removals (the
// owner gave up waiting on a stalled keychain): the old file is still there,
// the keychain still holds the old key, and the next start takes it back
// neither.
TEST(ConnectorAfterDeleteEverything, AStartAfterAWipeThatNeverEndedTakesNoKeyBack) {
  ConnectorOnAHeldKeychain on;
  ASSERT_TRUE(on.before.running);
  const std::string old_key = on.before.key;

  HeldWipe wipe(on);
  ASSERT_TRUE(wipe.held());

  auto data = tamsolix::testing::open_test_data(on.world.dir.path(), on.secrets);
  auto restarted = std::make_shared<McpState>(on.world.dir.path(), data, nullptr, nullptr);
  auto again = mcp_configure(restarted, "read");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->key, old_key);
  EXPECT_EQ(on.secrets->entries().at(std::string(texts::kKeyEntry)), again->key);
  EXPECT_EQ(post(again->port, old_key, kPing).first, 401);
  EXPECT_EQ(post(again->port, again->key, kPing).first, 200);
  stop_mcp_server(*restarted);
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
