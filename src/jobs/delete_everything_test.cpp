#include "jobs/delete_everything.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "jobs/engine_fixture_for_test.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/command_call.h"

namespace tamsolix::jobs {
namespace {

using namespace std::chrono_literals;

// A keychain whose removals hang until the test lets them answer, or until
// their own time limit passes (as the desktop keychain's does): then they fail.
class StalledKeychain : public testing::MemorySecretStore {
 public:
  // Until a removal hangs; false when none came.
  bool wait_until_stalled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return stalled_; });
  }
  // Whether a removal still hangs: neither answered nor given up.
  bool still_stalled() {
    std::lock_guard lock(mu_);
    return stalled_ && !answered_ && !gave_up_;
  }
  void answer() {
    std::lock_guard lock(mu_);
    answered_ = true;
    cv_.notify_all();
  }
  // From now on a store hangs too, until let_stores() (or its time limit).
  void hold_stores() {
    std::lock_guard lock(mu_);
    hold_stores_ = true;
  }
  bool wait_until_store_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return store_held_; });
  }
  // The removal of `entry` answers at once while the others hang.
  void remove_at_once(std::string entry) {
    std::lock_guard lock(mu_);
    removed_at_once_ = std::move(entry);
  }
  void let_stores() {
    std::lock_guard lock(mu_);
    hold_stores_ = false;
    cv_.notify_all();
  }

 protected:
  Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    {
      std::unique_lock lock(mu_);
      if (hold_stores_) {
        store_held_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(lock, kTimeLimit, [&] { return !hold_stores_; }))
          return fail(std::string("The keychain did not answer in time."));
      }
    }
    return MemorySecretStore::store_secret(entry, secret);
  }

  Result<void> remove_secret(std::string_view entry) override {
    {
      std::unique_lock lock(mu_);
      if (entry == removed_at_once_) return MemorySecretStore::remove_secret(entry);
      stalled_ = true;
      cv_.notify_all();
      if (!cv_.wait_for(lock, kTimeLimit, [&] { return answered_; })) {
        gave_up_ = true;
        return fail(std::string("The keychain did not answer in time."));
      }
    }
    return MemorySecretStore::remove_secret(entry);
  }

 private:
  static constexpr auto kTimeLimit = 20s;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_ = false;
  bool answered_ = false;
  bool gave_up_ = false;
  bool hold_stores_ = false;
  bool store_held_ = false;
  std::string removed_at_once_;
};

class DeleteEverythingTest : public EngineTest {
 protected:
  std::shared_ptr<store::DataState> open_data() override {
    return testing::open_test_data(dir_.path(), keychain_);
  }

  void SetUp() override {
    EngineTest::SetUp();
    commands_.states().manage(data_);
    commands_.states().manage(approvals_);
    commands_.states().manage(scheduler({fake_definition(
        "j", "J", [](RunContext&) -> RunOutcome { return std::string("done"); })}));
  }

  std::shared_ptr<StalledKeychain> keychain_ = std::make_shared<StalledKeychain>();
  testing::CommandCaller commands_;
};

// The page polls while the keychain keeps delete everything waiting on each
// secret; the wipe held the data lock across the keychain calls, so every
// command on the window's thread waited for it, and the window froze.
TEST_F(DeleteEverythingTest, TheWindowsCommandsAnswerWhileTheKeychainStalls) {
  ASSERT_TRUE(store::add_connection(*data_, "mail", "m", "{}", std::string("pw")));
  ASSERT_TRUE(store::set_setting(*data_, "wizard.done", "1"));
  // A connection whose secret the keychain is still storing when the wipe
  // begins: the wipe cannot know its entry.
  keychain_->hold_stores();
  keychain_->remove_at_once(store::connection_entry(2));
  auto late_add = std::async(std::launch::async, [&] {
    return store::add_connection(*data_, "ai", "late", "{}", std::string("sk-late"));
  });
  ASSERT_TRUE(keychain_->wait_until_store_held());

  auto wipe = std::async(std::launch::async, [&] {
    return commands_.call("delete_everything", {{"confirm", "DELETE"}});
  });
  ASSERT_TRUE(keychain_->wait_until_stalled());

  // Its secret stored now would outlive the wipe: the row and the entry go.
  keychain_->let_stores();
  auto late = late_add.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), store::kDeletingEverything);
  EXPECT_FALSE(keychain_->entries().contains(store::connection_entry(2)));

  struct Case {
    std::string_view name;
    std::string command;
    Json args;
  } reads[] = {
      {"the approvals page's poll", "approvals_list", Json::object()},
      {"the jobs page", "jobs_list", Json::object()},
      {"the connections", "list_connections", Json::object()},
      {"the set-up wizard", "wizard_done", Json::object()},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.name);
    auto answer = commands_.call(c.command, c.args);
    EXPECT_TRUE(answer) << answer.error();
    // Answered while the wipe still waits on the keychain, not after it.
    EXPECT_TRUE(keychain_->still_stalled());
  }

  // What would outlive the wipe is refused meanwhile: a new secret, a run
  // begun in the file about to go, a second wipe.
  struct Refused {
    std::string_view name;
    std::string command;
    Json args;
  } refused[] = {
      {"a new connection with a key",
       "ai_add_connection",
       {{"preset", "openai"}, {"name", "OpenAI"}, {"baseUrl", ""}, {"apiKey", "sk-1"}}},
      {"a run", "job_run_now", {{"id", "j"}, {"dryRun", false}}},
      {"a second wipe", "delete_everything", {{"confirm", "DELETE"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto answer = commands_.call(c.command, c.args);
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), store::kDeletingEverything);
  }
  EXPECT_TRUE(keychain_->still_stalled());

  keychain_->answer();
  auto answer = wipe.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"keychainLeft":[]})"));
  EXPECT_TRUE(keychain_->entries().empty());
  EXPECT_EQ(text("SELECT COUNT(*) FROM connections"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM settings"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM runs"), "0");
  EXPECT_EQ(text("SELECT id FROM jobs"), "j");

  // Afterwards the fresh file takes changes again.
  auto added = commands_.call("ai_add_connection", refused[0].args);
  EXPECT_TRUE(added) << added.error();
}

}  // namespace
}  // namespace tamsolix::jobs
