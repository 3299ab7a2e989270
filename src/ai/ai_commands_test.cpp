#include "ai/ai_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "ai/ai_test_world.h"
#include "ai/presets.h"
#include "commands/command_registry.h"
#include "store/settings.h"

namespace tamsolix::ai {
namespace {

using namespace std::chrono_literals;

// The answer of one call: a JSON value, or the rejection's text.
struct Answer {
  bool ok = false;
  Json value;
  std::string text;
};

class PromiseSlot : public commands::ReplySlot {
 public:
  void resolve(Json value) override { promise_.set_value({true, std::move(value), {}}); }
  void reject(std::string text) override { promise_.set_value({false, nullptr, std::move(text)}); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  std::promise<Answer> promise_;
};

class AiCommands : public AiWorld {
 protected:
  void SetUp() override {
    AiWorld::SetUp();
    register_ai_commands(registry_);
    states_->manage(data_);
  }

  Answer call(const std::string& name, Json args) {
    auto slot = std::make_shared<PromiseSlot>();
    auto answer = slot->future();
    bool found = registry_.invoke(name, std::move(args), slot, states_, nullptr);
    EXPECT_TRUE(found) << name;
    if (!found) return {};
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready) << name;
    return answer.get();
  }

  std::optional<std::string> setting(std::string_view key) {
    auto db = data_->lock_db();
    return *store::get_setting(*db, key);
  }

  commands::CommandRegistry registry_;
  std::shared_ptr<commands::StateRegistry> states_ = std::make_shared<commands::StateRegistry>();
  peers::AiPeer peer_;
};

TEST_F(AiCommands, RegisteredWithTheirRunModes) {
  struct Case {
    std::string name;
    commands::RunMode mode;
  } cases[] = {
      {"ai_presets", commands::RunMode::kAtOnce},
      // It stores the key in the keychain, which may not answer for seconds.
      {"ai_add_connection", commands::RunMode::kTask},
      {"ai_models", commands::RunMode::kTask},
      {"ai_test", commands::RunMode::kTask},
      {"ai_set_role", commands::RunMode::kAtOnce},
      {"ai_settings", commands::RunMode::kAtOnce},
      {"ai_set_cap", commands::RunMode::kAtOnce},
      {"ai_set_price", commands::RunMode::kAtOnce},
  };
  EXPECT_EQ(registry_.names().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const commands::Command* command = registry_.find(c.name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, c.mode);
  }
}

TEST_F(AiCommands, PresetsIgnoreArguments) {
  Answer a = call("ai_presets", Json{{"stray", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value, presets_json());
}

TEST_F(AiCommands, ArgumentFailures) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  } cases[] = {
      {"ai_add_connection", Json{{"preset", "ollama"}, {"name", "Local"}},
       "invalid args `baseUrl` for command `ai_add_connection`: command ai_add_connection "
       "missing required key baseUrl"},
      {"ai_add_connection",
       Json{{"preset", "ollama"}, {"name", "Local"}, {"baseUrl", ""}, {"apiKey", 5}},
       "invalid args `apiKey` for command `ai_add_connection`: invalid type: integer `5`, "
       "expected a string"},
      {"ai_set_role", Json{{"role", "Fast"}, {"connectionId", 1}, {"model", "m"}},
       "invalid args `role` for command `ai_set_role`: unknown variant `Fast`, expected `fast` "
       "or `strong`"},
      {"ai_set_cap", Json{{"capUsd", "5"}},
       "invalid args `capUsd` for command `ai_set_cap`: invalid type: string \"5\", expected "
       "f64"},
      {"ai_models", Json{{"connectionId", 1.0}},
       "invalid args `connectionId` for command `ai_models`: invalid type: floating point "
       "`1.0`, expected i64"},
      {"ai_test", Json{{"connectionId", 1}},
       "invalid args `model` for command `ai_test`: command ai_test missing required key model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want);
  }
}

TEST_F(AiCommands, WithoutTheDataState) {
  auto bare = std::make_shared<commands::StateRegistry>();
  auto slot = std::make_shared<PromiseSlot>();
  auto answer = slot->future();
  ASSERT_TRUE(registry_.invoke("ai_settings", Json::object(), slot, bare, nullptr));
  EXPECT_EQ(answer.get().text,
            "state not managed for field `data` on command `ai_settings`. You must call "
            "`.manage()` before using this command");
}

TEST_F(AiCommands, SettingsRoundTrip) {
  Answer added =
      call("ai_add_connection",
           Json{{"preset", "ollama"}, {"name", "Local"}, {"baseUrl", ""}, {"apiKey", nullptr}});
  ASSERT_TRUE(added.ok) << added.text;
  ASSERT_TRUE(added.value.is_number_integer());
  std::int64_t id = added.value;

  Answer refused =
      call("ai_add_connection",
           Json{{"preset", "openai"}, {"name", "OpenAI"}, {"baseUrl", ""}, {"apiKey", "   "}});
  EXPECT_EQ(refused.text, "this provider needs an API key");

  EXPECT_TRUE(call("ai_set_role", Json{{"role", "strong"}, {"connectionId", id}, {"model", "q"}})
                  .value.is_null());
  EXPECT_TRUE(call("ai_set_cap", Json{{"capUsd", 25}}).ok);
  EXPECT_EQ(setting("ai.monthly_cap_usd"), "25");
  Answer negative = call("ai_set_cap", Json{{"capUsd", -1}});
  EXPECT_EQ(negative.text, "the cap must be a positive amount");
  EXPECT_TRUE(call("ai_set_price",
                   Json{{"preset", "openai"}, {"model", "gpt-x"}, {"input", 3}, {"output", 15}})
                  .ok);
  EXPECT_EQ(call("ai_set_price",
                 Json{{"preset", "openai"}, {"model", "gpt-x"}, {"input", -1}, {"output", 1}})
                .text,
            "prices cannot be negative");

  Answer s = call("ai_settings", Json::object());
  ASSERT_TRUE(s.ok) << s.text;
  EXPECT_EQ(s.value.dump(), R"({"fast":null,"strong":{"connectionId":)" + std::to_string(id) +
                                R"(,"model":"q"},"spend":{"month":{"knownUsd":0.0,"calls":0,)"
                                R"("unknownPriceCalls":0,"inTokens":0,"outTokens":0},)"
                                R"("capUsd":25.0}})");

  EXPECT_TRUE(call("ai_set_cap", Json::object()).ok);
  EXPECT_EQ(setting("ai.monthly_cap_usd"), std::nullopt);
  EXPECT_TRUE(call("ai_settings", Json::object()).value["spend"]["capUsd"].is_null());
}

TEST_F(AiCommands, TestAgainstAModelOnThisComputer) {
  Answer added = call("ai_add_connection", Json{{"preset", "custom"},
                                                {"name", "Stand-in"},
                                                {"baseUrl", peer_.base_url()},
                                                {"apiKey", nullptr}});
  ASSERT_TRUE(added.ok) << added.text;
  ASSERT_TRUE(call("ai_set_cap", Json{{"capUsd", 0}}).ok);  // the test ignores the cap

  Answer a = call("ai_test", Json{{"connectionId", added.value}, {"model", "tiny"}});
  ASSERT_TRUE(a.ok) << a.text;
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"response", "costUsd", "ms"}));
  EXPECT_EQ(a.value["response"], Json::parse(R"({"text":"ready","model":"tiny","inTokens":12,
                                                  "outTokens":3,"reportedCostUsd":null})"));
  EXPECT_EQ(a.value["costUsd"], 0.0);
  EXPECT_TRUE(a.value["ms"].is_number_unsigned());

  auto log = peer_.requests();
  ASSERT_EQ(log.size(), 1u);
  Json body = Json::parse(log[0].body);
  EXPECT_EQ(body["messages"],
            Json::parse(R"([{"role":"user","content":"Reply with the single word: ready"}])"));
  EXPECT_EQ(body["max_tokens"], 16);

  auto rows = usage_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].job_id, "connection-test");
  EXPECT_EQ(rows[0].provider, "custom");
  EXPECT_EQ(rows[0].cost_usd, 0.0);
}

TEST_F(AiCommands, RefusedKeyIsNotRetried) {
  peers::AiPeerOptions options;
  options.key = "sk-right";
  peers::AiPeer strict(options);
  Answer added = call("ai_add_connection", Json{{"preset", "openai"},
                                                {"name", "OpenAI"},
                                                {"baseUrl", strict.base_url()},
                                                {"apiKey", "sk-wrong"}});
  ASSERT_TRUE(added.ok) << added.text;
  const std::string sentence =
      "The provider refused the key. Check it was copied in full. (Incorrect API key provided.)";

  Answer test = call("ai_test", Json{{"connectionId", added.value}, {"model", "gpt-x"}});
  EXPECT_EQ(test.text, sentence);
  EXPECT_EQ(strict.requests().size(), 1u);
  Answer models = call("ai_models", Json{{"connectionId", added.value}});
  EXPECT_EQ(models.text, sentence);
  EXPECT_EQ(strict.requests().size(), 2u);
  EXPECT_TRUE(usage_rows().empty());
}

TEST_F(AiCommands, ModelsOfADeletedConnection) {
  Answer a = call("ai_models", Json{{"connectionId", 7}});
  EXPECT_EQ(a.text, "that AI connection no longer exists; pick one under AI");
}

}  // namespace
}  // namespace tamsolix::ai
