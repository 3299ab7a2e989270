/*
 * Sends the job commands through a command registry, as a caller would, and checks both the JSON
 * they answer and the rows they leave in the database. The fixture builds a scheduler over fake
 * job definitions, puts the database and the scheduler state into one StateRegistry and registers
 * the commands; a call then hands over a Reply and blocks until it is filled. `use` has to run
 * before `call` or `refused`, because it creates the states that the commands look up. Tests that
 * need a job in mid-run hold its body at a Gate and open it before they end.
 */
#include "jobs/job_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/command_registry.h"
#include "jobs/engine_fixture_for_test.h"
#include "jobs/gate_for_test.h"
#include "jobs/run_now.h"
#include "store/connections.h"
#include "store/settings.h"

namespace tamsolix::jobs {
namespace {

// The answer may come from another thread, so both outcomes are written under mu_ and announced
// through done_. Tests read `answer` and `error` without the lock, which holds only because they
// do so after wait() has seen one of them set.
class Reply : public commands::ReplySlot {
 public:
  void resolve(Json value) override {
    std::lock_guard lock(mu_);
    answer = std::move(value);
    done_.notify_all();
  }
  void reject(std::string text) override {
    std::lock_guard lock(mu_);
    error = std::move(text);
    done_.notify_all();
  }
  // Until answered (a command that runs as a task answers later).
  void wait() {
    // The condition is tested before sleeping, so a command that answered inside invoke returns
    // from here at once, and a spurious wake-up goes back to sleep.
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return answer || error; });
  }
  std::optional<Json> answer;
  std::optional<std::string> error;

 private:
  std::mutex mu_;
  std::condition_variable done_;
};

RunOutcome quick(RunContext&) { return std::string("done"); }

class JobCommands : public EngineTest {
 protected:
  // Call once per test, before the first command. It adds to the registry_ member; GoogleTest
  // builds a new fixture object for each test, so no registration carries over.
  void use(std::vector<JobDefinitionHandle> definitions) {
    state_ = scheduler(definitions);
    states_ = std::make_shared<commands::StateRegistry>();
    states_->manage(data_);
    states_->manage(state_);
    register_job_commands(registry_);
  }

  // The command's answer; a rejection fails the calling test.
  Json call(const std::string& name, Json args = Json::object()) {
    // EXPECT does not stop the test, so a rejected command still needs a value to return. The
    // placeholder is a string that no test expects, which spares the caller from reading an empty
    // optional.
    auto reply = call_raw(name, std::move(args));
    EXPECT_FALSE(reply->error) << *reply->error;
    return reply->answer.value_or(Json("<no answer>"));
  }

  std::string refused(const std::string& name, Json args = Json::object()) {
    auto reply = call_raw(name, std::move(args));
    EXPECT_FALSE(reply->answer) << reply->answer->dump();
    return reply->error.value_or("<answered>");
  }

  std::shared_ptr<Reply> call_raw(const std::string& name, Json args) {
    auto reply = std::make_shared<Reply>();
    EXPECT_TRUE(registry_.invoke(name, std::move(args), reply, states_, nullptr));
    reply->wait();
    return reply;
  }

  std::shared_ptr<SchedulerState> state_;
  std::shared_ptr<commands::StateRegistry> states_;
  commands::CommandRegistry registry_;
};

TEST_F(JobCommands, ListsJobsByNameWithTheirRowsAndNewestRun) {
  Gate gate;
  // Ids and names sort in opposite ways here: a-job is Zeta and b-job is Alpha. Only an order by
  // name puts b-job first.
  use({fake_definition("a-job", "Zeta", quick),
       fake_definition("b-job", "Alpha", [&](RunContext&) -> RunOutcome {
         gate.arrive_and_wait();
         return std::string("done");
       })});
  // An object without a `type` is no readable schedule. The job must still be listed, with the
  // stored object handed back as it is.
  exec("UPDATE jobs SET schedule_json = '{}' WHERE id = 'a-job'");
  exec("UPDATE jobs SET enabled = 1, last_run_at = '2024-01-01T08:00:00.000Z' WHERE id = 'b-job'");
  // This row has no definition behind it, so the list below must hold two jobs and not three.
  exec("INSERT INTO jobs(id) VALUES ('stray')");

  ASSERT_TRUE(call("job_run_now", {{"id", "b-job"}, {"dryRun", true}}).is_null());
  // The body is now held at the gate, which keeps `running` true and the newest run's status at
  // running while the list is read.
  ASSERT_TRUE(wait_until([&] { return gate.reached(); }));
  Json list = call("jobs_list");
  ASSERT_EQ(list.size(), 2u);
  const Json& alpha = list[0];
  EXPECT_EQ(alpha["id"], "b-job");
  EXPECT_EQ(alpha["name"], "Alpha");
  EXPECT_EQ(alpha["description"], "what b-job does");
  EXPECT_EQ(alpha["connectors"], Json::array());
  EXPECT_EQ(alpha["usesAi"], false);
  EXPECT_EQ(alpha["enabled"], true);
  EXPECT_EQ(alpha["schedule"], Json::parse(R"({"type":"daily","at":"08:00"})"));
  EXPECT_EQ(alpha["trust"], "ask");
  EXPECT_EQ(alpha["lastRunAt"], "2024-01-01T08:00:00.000Z");
  EXPECT_TRUE(alpha["nextRunAt"].get<std::string>().find("T08:00:00") != std::string::npos)
      << alpha["nextRunAt"];
  EXPECT_EQ(alpha["running"], true);
  EXPECT_EQ(alpha["lastRun"]["status"], "running");
  EXPECT_EQ(alpha["lastRun"]["dryRun"], true);
  // Comparing a sequence of keys fixes their order as well as their presence, so a moved key fails
  // like a dropped one.
  std::vector<std::string> keys;
  for (const auto& [k, _] : alpha.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "connectors", "usesAi",
                                            "enabled", "schedule", "trust", "lastRunAt",
                                            "nextRunAt", "running", "lastRun"}));

  const Json& zeta = list[1];
  EXPECT_EQ(zeta["schedule"], Json::object());
  EXPECT_TRUE(zeta["nextRunAt"].is_null());
  EXPECT_TRUE(zeta["lastRun"].is_null());
  EXPECT_EQ(zeta["running"], false);

  gate.open();
  // Opening the gate only lets the body go on. The run must be over before the next list, or its
  // status could still be running.
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state_); }));
  // Switched off: no next run, the last run stays.
  call("job_set_enabled", {{"id", "b-job"}, {"enabled", false}});
  list = call("jobs_list");
  EXPECT_TRUE(list[0]["nextRunAt"].is_null());
  EXPECT_EQ(list[0]["lastRun"]["status"], "ok");
}

TEST_F(JobCommands, RunNowAnswersBeforeTheRunAndRefusesASecond) {
  Gate gate;
  use({fake_definition("j", "J", [&](RunContext&) -> RunOutcome {
    gate.arrive_and_wait();
    return std::string("done");
  })});
  // The gate stays shut until further down, so an answer that waited for the run to end would
  // never arrive here. The same held run is what the second request collides with.
  EXPECT_TRUE(call("job_run_now", {{"id", "j"}, {"dryRun", false}}).is_null());
  EXPECT_EQ(refused("job_run_now", {{"id", "j"}, {"dryRun", false}}),
            "This job is already running.");
  EXPECT_EQ(refused("job_run_now", {{"id", "x"}, {"dryRun", false}}), "unknown job 'x'");
  EXPECT_EQ(refused("job_run_now", {{"id", "j"}}),
            "invalid args `dryRun` for command `job_run_now`: command job_run_now missing required "
            "key dryRun");
  gate.open();
  EXPECT_EQ(finished_run("j").status, "ok");
}

TEST_F(JobCommands, ListsRunsNewestFirstWithinTheLimits) {
  use({fake_definition("j", "J", quick)});
  // Writes 205 runs, five more than the longest answer of 200, so that the cap shows. The table
  // starts empty, which makes the newest id 205.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
      "INSERT INTO runs(job_id, status) SELECT 'j', 'ok' FROM n");
  // An absent limit and a null one both mean 20; 500 is cut to 200, and 0 is taken literally and
  // gives an empty list.
  EXPECT_EQ(call("job_runs", {{"id", "j"}}).size(), 20u);
  EXPECT_EQ(call("job_runs", {{"id", "j"}, {"limit", nullptr}}).size(), 20u);
  EXPECT_EQ(call("job_runs", {{"id", "j"}, {"limit", 500}}).size(), 200u);
  EXPECT_EQ(call("job_runs", {{"id", "j"}, {"limit", 0}}).size(), 0u);
  Json two = call("job_runs", {{"id", "j"}, {"limit", 2}});
  EXPECT_EQ(two[0]["id"], 205);
  EXPECT_EQ(two[1]["id"], 204);
  EXPECT_EQ(call("job_runs", {{"id", "nobody"}}), Json::array());
  EXPECT_EQ(
      refused("job_runs", {{"id", "j"}, {"limit", -1}}),
      "invalid args `limit` for command `job_runs`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(refused("job_runs", {{"id", "j"}, {"limit", 2.0}}),
            "invalid args `limit` for command `job_runs`: invalid type: floating point `2.0`, "
            "expected u32");
}

// The proposals of all listed runs are counted in one pass; each run gets
// its own, not those of another job's run between them, nor of runs beyond
// the list. A run's items count what it looked at.
TEST_F(JobCommands, CountsEachListedRunsItemsAndProposals) {
  use({fake_definition("j", "J", quick), fake_definition("k", "K", quick)});
  // Runs 1 to 5: j, k, j, j, j; k's run 2 lies between j's listed runs.
  exec("INSERT INTO runs(job_id) VALUES ('j'), ('k'), ('j'), ('j'), ('j')");
  // Alternates the status, so n = 3 writes pending, sent, pending. All three are expected below,
  // so the count must not depend on the status.
  auto propose = [&](std::string_view job, int run, int n) {
    for (int i = 0; i < n; ++i) {
      exec("INSERT INTO approvals(job_id, run_id, kind, status) VALUES ('" + std::string(job) +
           "', " + std::to_string(run) + ", 'email', '" + (i % 2 ? "sent" : "pending") + "')");
    }
  };
  propose("j", 1, 4);  // beyond a list of three
  propose("k", 2, 5);
  propose("j", 3, 2);
  propose("j", 5, 3);
  // The digest says what the run looked at; it is not itself looked at.
  exec(
      "INSERT INTO items(run_id, kind) VALUES (3, 'mail'), (5, 'mail'), (5, 'digest'), (2, 'mail'),"
      " (4, 'digest')");
  Json listed = call("job_runs", {{"id", "j"}, {"limit", 3}});
  ASSERT_EQ(listed.size(), 3u);
  std::vector<std::string> got;
  for (const auto& r : listed) {
    got.push_back(r["id"].dump() + ":" + r["items"].dump() + "/" + r["proposals"].dump());
  }
  // Each text is id:items/proposals. Run 5 has a mail and a digest but counts one item. Run 4 has
  // only a digest, so it shows 0 items. Run 3 keeps its own two proposals, although k's run 2 has
  // five.
  EXPECT_EQ(got, (std::vector<std::string>{"5:1/3", "4:0/0", "3:1/2"}));
  EXPECT_EQ(call("job_runs", {{"id", "k"}})[0]["proposals"], 5);
}

TEST_F(JobCommands, AnswersARunsDigestOrNull) {
  use({fake_definition("j", "J", quick)});
  exec("INSERT INTO runs(job_id) VALUES ('j'), ('j'), ('j')");
  // In run 1 the mail is passed over despite its text, and the earlier of two digests wins. In run
  // 2 the earlier digest has no `text`, and the answer is null even though the later one has it:
  // the search does not go on.
  exec(
      "INSERT INTO items(run_id, kind, data_json) VALUES (1, 'mail', '{\"text\":\"no\"}'),"
      " (1, 'digest', '{\"text\":\"Two need you\"}'), (1, 'digest', '{\"text\":\"later\"}'),"
      " (2, 'digest', '{\"title\":\"no text\"}'), (2, 'digest', '{\"text\":\"second\"}')");
  EXPECT_EQ(call("job_run_digest", {{"runId", 1}}), "Two need you");
  EXPECT_TRUE(call("job_run_digest", {{"runId", 2}}).is_null());
  EXPECT_TRUE(call("job_run_digest", {{"runId", 3}}).is_null());
  EXPECT_TRUE(call("job_run_digest", {{"runId", 99}}).is_null());
}

TEST_F(JobCommands, SwitchingOnStampsOnlyAJobThatWasOff) {
  use({fake_definition("j", "J", quick)});
  call("job_set_enabled", {{"id", "j"}, {"enabled", true}});
  std::string first = text("SELECT enabled_at FROM jobs");
  ASSERT_NE(first, "<null>");
  // Lets the clock move on. Without the pause a stamp written again could equal the first by
  // chance and hide the rewrite.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  call("job_set_enabled", {{"id", "j"}, {"enabled", true}});
  EXPECT_EQ(text("SELECT enabled_at FROM jobs"), first);
  call("job_set_enabled", {{"id", "j"}, {"enabled", false}});
  EXPECT_EQ(text("SELECT enabled || enabled_at FROM jobs"), "0" + first);
  call("job_set_enabled", {{"id", "j"}, {"enabled", true}});
  EXPECT_NE(text("SELECT enabled_at FROM jobs"), first);
  EXPECT_EQ(refused("job_set_enabled", {{"id", "x"}, {"enabled", true}}), "unknown job 'x'");
}

TEST_F(JobCommands, ChecksAndStoresASchedule) {
  use({fake_definition("j", "J", quick)});
  // The keys arrive out of order and are stored as type, n, from, to, so the text is written anew
  // from the schedule that was read. The hour without a leading zero is accepted and kept as
  // typed.
  EXPECT_TRUE(
      call("job_set_schedule",
           {{"id", "j"},
            {"schedule", {{"to", "20:00"}, {"type", "every_hours"}, {"n", 3}, {"from", "8:00"}}}})
          .is_null());
  EXPECT_EQ(text("SELECT schedule_json FROM jobs"),
            R"({"type":"every_hours","n":3,"from":"8:00","to":"20:00"})");
  // Two kinds of schedule refusal: a wrong shape is reported as an invalid argument of the
  // command, while a well-shaped schedule with a bad value, such as N = 0 or a start at 21:00 with
  // an end at 20:00, gets a plain message.
  struct Case {
    Json args;
    std::string_view error;
  } cases[] = {
      {{{"id", "j"}, {"schedule", {{"at", "08:00"}}}},
       "invalid args `schedule` for command `job_set_schedule`: missing field `type`"},
      {{{"id", "j"}, {"schedule", {{"type", "hourly"}}}},
       "invalid args `schedule` for command `job_set_schedule`: unknown variant `hourly`, "
       "expected one of `every_hours`, `daily`, `weekdays`"},
      {{{"id", "x"}, {"schedule", {{"type", "daily"}, {"at", "08:00"}}}}, "unknown job 'x'"},
      {{{"id", "j"},
        {"schedule", {{"type", "every_hours"}, {"n", 0}, {"from", "07:00"}, {"to", "20:00"}}}},
       "every N hours: N must be between 1 and 24"},
      {{{"id", "j"},
        {"schedule", {{"type", "every_hours"}, {"n", 2}, {"from", "21:00"}, {"to", "20:00"}}}},
       "the start time must be before the end time"},
      {{{"id", "j"}, {"schedule", {{"type", "weekdays"}, {"at", "24:00"}}}},
       "'24:00' is not a time like 08:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(refused("job_set_schedule", c.args), c.error);
  }
  EXPECT_EQ(text("SELECT schedule_json FROM jobs"),
            R"({"type":"every_hours","n":3,"from":"8:00","to":"20:00"})");
}

TEST_F(JobCommands, AutoTrustNeedsTheJobsNameTypedExactly) {
  use({fake_definition("j", "Inbox triage", quick)});
  EXPECT_EQ(refused("job_set_trust", {{"id", "j"}, {"trust", "Auto"}}),
            "unknown trust level 'Auto'");
  // The name is compared with its case, so `inbox triage` does not pass. A null confirmation is
  // refused in the same words.
  EXPECT_EQ(
      refused("job_set_trust", {{"id", "j"}, {"trust", "auto"}, {"confirmName", "inbox triage"}}),
      "To let this job send without asking, type its name exactly: Inbox triage");
  EXPECT_EQ(refused("job_set_trust", {{"id", "j"}, {"trust", "auto"}, {"confirmName", nullptr}}),
            "To let this job send without asking, type its name exactly: Inbox triage");
  EXPECT_EQ(text("SELECT trust FROM jobs"), "ask");
  call("job_set_trust", {{"id", "j"}, {"trust", "auto"}, {"confirmName", "  Inbox triage "}});
  EXPECT_EQ(text("SELECT trust FROM jobs"), "auto");
  // Going to ask-new needs no confirmation, so the wrong name is ignored.
  call("job_set_trust", {{"id", "j"}, {"trust", "ask-new"}, {"confirmName", "wrong"}});
  EXPECT_EQ(text("SELECT trust FROM jobs"), "ask-new");
  EXPECT_EQ(refused("job_set_trust", {{"id", 1}, {"trust", 2}}),
            "invalid args `id` for command `job_set_trust`: invalid type: integer `1`, expected a "
            "string");
}

TEST_F(JobCommands, OnlyTheInboxTriageHasTheTidyOption) {
  use({fake_definition("j", "J", quick)});
  // The scheduler knows only job j here, yet inbox-triage has its option: the options do not come
  // from the definitions given to `use`.
  auto options = call("job_options", {{"id", "inbox-triage"}});
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0]["name"], "tidy");
  EXPECT_EQ(options[0]["on"], false);
  EXPECT_TRUE(options[0]["label"].get<std::string>().starts_with("Tidy: move receipts"));
  EXPECT_EQ(call("job_options", {{"id", "invoice-chasing"}}), Json::array());

  call("job_set_option", {{"id", "inbox-triage"}, {"name", "tidy"}, {"on", true}});
  EXPECT_EQ(call("job_options", {{"id", "inbox-triage"}})[0]["on"], true);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'job.inbox-triage.tidy'"), "1");
  // Switching off writes 0 over the 1; the row is not deleted.
  call("job_set_option", {{"id", "inbox-triage"}, {"name", "tidy"}, {"on", false}});
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'job.inbox-triage.tidy'"), "0");
  EXPECT_EQ(refused("job_set_option", {{"id", "inbox-triage"}, {"name", "Tidy"}, {"on", true}}),
            "'inbox-triage' has no option 'Tidy'");
  EXPECT_EQ(refused("job_set_option", {{"id", "invoice-chasing"}, {"name", "tidy"}, {"on", true}}),
            "'invoice-chasing' has no option 'tidy'");
}

TEST_F(JobCommands, DeleteEverythingWaitsForRunsThenSeedsTheJobsAgain) {
  Gate gate;
  use({fake_definition("j", "J", [&](RunContext&) -> RunOutcome {
    gate.arrive_and_wait();
    return std::string("done");
  })});
  exec("UPDATE jobs SET enabled = 1, trust = 'auto'");
  ASSERT_TRUE(store::set_setting(*data_, "wizard.done", "1"));

  // The word must match exactly. Unlike the job name typed for auto trust, it is not trimmed.
  for (std::string_view confirm : {"delete", " DELETE", "DELETE ", ""}) {
    EXPECT_EQ(refused("delete_everything", {{"confirm", confirm}}), "not confirmed");
  }
  ASSERT_TRUE(run_now(*state_, "j", false));
  EXPECT_EQ(refused("delete_everything", {{"confirm", "DELETE"}}),
            "A job is running right now. Wait until it finishes, then delete.");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'wizard.done'"), "1");
  gate.open();
  finished_run("j");
  // Deleting is refused as long as a job counts as running, so the test waits for the scheduler's
  // own view and not only for the finished run row.
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state_); }));

  Json answer = call("delete_everything", {{"confirm", "DELETE"}});
  EXPECT_EQ(answer, Json::parse(R"({"keychainLeft":[]})"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM settings"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM runs"), "0");
  // The columns run together: id j, enabled 0, trust ask, then the schedule. The job was on with
  // trust auto before, so these are fresh defaults and not leftovers.
  EXPECT_EQ(text("SELECT id || enabled || trust || schedule_json FROM jobs"),
            R"(j0ask{"type":"daily","at":"08:00"})");

  // The scheduler state is looked up under its own key here.
  commands::CommandRegistry bare;
  register_job_commands(bare);
  // Holds the database but no scheduler state. `call_raw` passes states_, which has both, so the
  // command is invoked by hand here.
  auto only_data = std::make_shared<commands::StateRegistry>();
  only_data->manage(data_);
  auto reply = std::make_shared<Reply>();
  bare.invoke("delete_everything", Json{{"confirm", "DELETE"}}, reply, only_data, nullptr);
  reply->wait();
  EXPECT_EQ(reply->error,
            "state not managed for field `sched` on command `delete_everything`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace tamsolix::jobs
