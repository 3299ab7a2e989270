#include <gtest/gtest.h>

#include "app/call_router.h"
#include "app/commands.h"
#include "app/smoke_state.h"
#include "app/update_state.h"
#include "commands/fakes_test.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::app {
namespace {

using testing::TempDir;

class GeneralCommands : public ::testing::Test {
 protected:
  GeneralCommands() {
    register_all_commands(registry_);
    states_->manage(data_);
    states_->manage(update_);
  }

  // {value} or {error}, as one Json for compact checks.
  Json call(const std::string& name, Json args = Json::object()) {
    auto reply = std::make_shared<commands::CollectingReply>();
    route_call(registry_, name, std::move(args), reply, states_, app_, CallSource{true, nullptr});
    EXPECT_TRUE(reply->wait());
    if (auto e = reply->error()) return Json{{"error", *e}};
    return Json{{"value", *reply->value()}};
  }

  TempDir dir_;
  std::shared_ptr<store::DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>("0.1.0");
  commands::CommandRegistry registry_;
  std::shared_ptr<commands::StateRegistry> states_ = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::FakeAppHandle> app_ =
      std::make_shared<commands::FakeAppHandle>("/home/owner/.local/share/com.ostrelvane.tamsolix");
};

TEST_F(GeneralCommands, WizardIsDoneOnlyForExactlyOne) {
  struct Case {
    std::string_view name;
    std::optional<std::string> stored;
    bool done;
  } cases[] = {{"absent", std::nullopt, false}, {"one", "1", true},   {"zero", "0", false},
               {"true", "true", false},         {"01", "01", false},  {"one and blank", "1 ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = data_->lock_db();
      ASSERT_TRUE(db->exec("DELETE FROM settings WHERE key = 'wizard.done'"));
      if (c.stored) {
        ASSERT_TRUE(store::put_setting(*db, "wizard.done", *c.stored));
      }
    }
    EXPECT_EQ(call("wizard_done"), (Json{{"value", c.done}}));
  }
}

TEST_F(GeneralCommands, WizardSetDoneWritesOneOrZero) {
  EXPECT_EQ(call("wizard_set_done", {{"done", true}}), (Json{{"value", nullptr}}));
  {
    auto db = data_->lock_db();
    EXPECT_EQ(*store::get_setting(*db, "wizard.done"), std::optional<std::string>("1"));
  }
  EXPECT_EQ(call("wizard_set_done", {{"done", false}}), (Json{{"value", nullptr}}));
  auto db = data_->lock_db();
  EXPECT_EQ(*store::get_setting(*db, "wizard.done"), std::optional<std::string>("0"));
}

TEST_F(GeneralCommands, UpdateCommandsFollowWhatIsKnown) {
  EXPECT_EQ(call("update_status"), (Json{{"value", nullptr}}));
  EXPECT_EQ(call("update_open"), (Json{{"error", "No newer version is known."}}));
  EXPECT_TRUE(app_->opened.empty());

  update_->set_latest({"0.2.0", "0.1.0", "https://example.org/download/linux-deb"});
  EXPECT_EQ(call("update_status").dump(),
            R"({"value":{"version":"0.2.0","current":"0.1.0","url":"https://example.org/download/linux-deb"}})");
  EXPECT_EQ(call("update_open"), (Json{{"value", nullptr}}));
  EXPECT_EQ(app_->opened, std::vector<std::string>{"https://example.org/download/linux-deb"});

  app_->open_error = "no browser is set up";
  EXPECT_EQ(call("update_open"),
            (Json{{"error", "could not open your browser: no browser is set up"}}));
}

TEST_F(GeneralCommands, CoreInfoAnswersVersionAndDataFolder) {
  EXPECT_EQ(call("core_info").dump(),
            R"({"value":{"version":"0.1.0","dataDir":"/home/owner/.local/share/com.ostrelvane.tamsolix"}})");
  app_->data_error = "no home folder";
  EXPECT_EQ(call("core_info"), (Json{{"error", "no home folder"}}));
}

TEST_F(GeneralCommands, CoreInfoInSelfTestModeMarksTheWindowAsArrived) {
  auto smoke = std::make_shared<SmokeState>("/tmp/smoke-run", "0.1.0");
  states_->manage(smoke);
  app_->data_error = "not asked in self-test mode";
  EXPECT_FALSE(smoke->ui_called.load());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("core_info").dump(),
              R"({"value":{"version":"0.1.0","dataDir":"/tmp/smoke-run/data"}})");
    EXPECT_TRUE(smoke->ui_called.load());
  }
}

}  // namespace
}  // namespace tamsolix::app
