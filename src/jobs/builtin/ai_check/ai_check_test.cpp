#include "jobs/builtin/ai_check/ai_check.h"

#include <gtest/gtest.h>

#include <regex>

#include "commands/command_registry.h"
#include "jobs/ai_world_for_test.h"
#include "jobs/job_commands.h"
#include "jobs/run_job.h"
#include "jobs/setup.h"
#include "support/test_support.h"

namespace tamsolix::jobs {
namespace {

TEST(AiCheckSummary, SaysWhoAnsweredHowFastAndAtWhatCost) {
  struct Case {
    std::string_view text;
    std::uint64_t ms;
    std::optional<double> cost;
    std::string_view summary;
  } cases[] = {
      {"ready", 1234, 0.0, "m answered in 1.2 s ($0.0000)."},
      {"I am ready.", 50, 0.00012345, "m answered in 0.1 s ($0.0001)."},
      {"ready", 2000, std::nullopt, "m answered in 2.0 s (price unknown)."},
      {"Ready.", 900, std::nullopt,
       "m answered in 0.9 s (price unknown), but said \"Ready.\" instead of \"ready\"."},
      {"", 0, 0.5, "m answered in 0.0 s ($0.5000), but said \"\" instead of \"ready\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ai_check_summary("m", c.text, c.ms, c.cost), c.summary);
  }
  // The window's GTK takes the locale from the environment: an owner in
  // Germany read "1,2 s ($0,0012)".
  testing::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.active()) << "no decimal-comma locale (install the package locales)";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("decimal comma: ") + std::string(c.text));
    EXPECT_EQ(ai_check_summary("m", c.text, c.ms, c.cost), c.summary);
  }
}

class AiCheckJob : public AiJobWorld {
 protected:
  void SetUp() override {
    AiJobWorld::SetUp();
    auto definitions = load_builtin_jobs();
    ASSERT_TRUE(definitions) << definitions.error();
    definitions_ = *definitions;
    state_ = new_scheduler_state(approvals_, definitions_);
  }
  void TearDown() override { set_minute_for_testing(std::chrono::minutes(1)); }

  Result<RunRecord> run_once(bool dry_run = false) {
    return run_job(approvals_, state_->find_job("ai-check"), dry_run);
  }

  std::vector<JobDefinitionHandle> definitions_;
  std::shared_ptr<SchedulerState> state_;
};

const std::regex kReadySummary(R"(small-model answered in \d+\.\d s \(\$0\.0000\)\.)");

TEST_F(AiCheckJob, RecordsTheTrimmedAnswerAndSucceedsWhateverItSays) {
  peers::AiPeerOptions options;
  options.model = "small-model";
  peers::AiPeer peer(options);
  choose_fast(connect_peer(peer), "asked-model");
  peer.script(peers::openai_completion("small-model", "\n  ready \n"));
  peer.script(peers::openai_completion("small-model", "Ready."));

  auto first = run_once();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, "ok");
  EXPECT_TRUE(std::regex_match(*first->summary, kReadySummary)) << *first->summary;
  EXPECT_EQ(first->items, 1);
  Json item = Json::parse(text("SELECT data_json FROM items WHERE kind = 'ai-answer'"));
  std::vector<std::string> keys;
  for (const auto& [k, _] : item.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "text", "ms", "costUsd"}));
  EXPECT_EQ(item["model"], "small-model");
  EXPECT_EQ(item["text"], "ready");
  EXPECT_EQ(item["costUsd"], 0.0);
  EXPECT_EQ(text("SELECT ref FROM items"), "<null>");
  EXPECT_EQ(Json::parse(peer.requests().front().body)["max_tokens"], 16);
  EXPECT_EQ(Json::parse(peer.requests().front().body)["messages"],
            Json::parse(R"([{"role":"user","content":"Reply with the single word: ready"}])"));

  auto second = run_once();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status, "ok");
  EXPECT_TRUE(second->summary->ends_with(", but said \"Ready.\" instead of \"ready\"."))
      << *second->summary;
}

TEST_F(AiCheckJob, WithoutAnAiTheRunFailsAndRecordsNothing) {
  auto record = run_once();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->error, "no AI is chosen yet: pick one under AI");
  EXPECT_EQ(record->items, 0);
}

TEST_F(AiCheckJob, RunsOnItsTimetableAndFromRunNow) {
  peers::AiPeerOptions options;
  options.model = "small-model";
  peers::AiPeer peer(options);
  choose_fast(connect_peer(peer), "small-model");
  // Switched on long before yesterday's 08:00, never run: due at once.
  exec(
      "UPDATE jobs SET enabled = 1, enabled_at = '2000-01-01T00:00:00.000Z' WHERE id = 'ai-check'");

  auto stop = start_scheduler(state_);
  RunRecord scheduled = finished_run("ai-check");
  stop.request_stop();
  EXPECT_EQ(scheduled.status, "ok");
  EXPECT_FALSE(scheduled.dry_run);
  EXPECT_TRUE(std::regex_match(*scheduled.summary, kReadySummary)) << *scheduled.summary;
  EXPECT_NE(text("SELECT last_run_at FROM jobs WHERE id = 'ai-check'"), "<null>");
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state_); }));

  commands::CommandRegistry registry;
  register_job_commands(registry);
  auto states = std::make_shared<commands::StateRegistry>();
  states->manage(state_);
  struct Reply : commands::ReplySlot {
    void resolve(Json v) override { answer = std::move(v); }
    void reject(std::string t) override { error = std::move(t); }
    std::optional<Json> answer;
    std::optional<std::string> error;
  };
  auto started = std::make_shared<Reply>();
  registry.invoke("job_run_now", Json{{"id", "ai-check"}, {"dryRun", false}}, started, states,
                  nullptr);
  ASSERT_FALSE(started->error) << *started->error;
  EXPECT_TRUE(
      wait_until([&] { return runs("ai-check").size() == 2 && !any_job_running(*state_); }));

  auto listed = std::make_shared<Reply>();
  registry.invoke("job_runs", Json{{"id", "ai-check"}}, listed, states, nullptr);
  ASSERT_TRUE(listed->answer);
  ASSERT_EQ(listed->answer->size(), 2u);
  for (const auto& run : *listed->answer) {
    EXPECT_EQ(run["status"], "ok");
    EXPECT_EQ(run["items"], 1);
    EXPECT_TRUE(std::regex_match(run["summary"].get<std::string>(), kReadySummary)) << run;
  }
  EXPECT_GT((*listed->answer)[0]["id"], (*listed->answer)[1]["id"]);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(AiCheckJob, PastItsLimitTheCallIsAbandonedAndNothingIsRecorded) {
  set_minute_for_testing(std::chrono::milliseconds(40));
  peers::AiPeer peer;
  choose_fast(connect_peer(peer), "slow-model");
  peer.script(
      peers::held_for(peers::openai_completion("slow-model", "ready"), std::chrono::seconds(3)));

  auto record = run_once();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->error, "This run took longer than 5 minutes and was stopped.");
  // Had the call gone on, its answer would have arrived by now and left a
  // usage row and an item.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(text("SELECT COUNT(*) FROM ai_usage"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM items"), "0");
  EXPECT_EQ(runs("ai-check").front().status, "failed");
}

}  // namespace
}  // namespace tamsolix::jobs
