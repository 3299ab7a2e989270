#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "approvals/approvals_state.h"
#include "jobs/engine_fixture_for_test.h"
#include "jobs/gate_for_test.h"
#include "jobs/run_job.h"
#include "jobs/run_now.h"
#include "jobs/scheduler_loop.h"

namespace tamsolix::jobs {
namespace {

RunOutcome quick(RunContext&) { return std::string("done"); }

using RunNow = EngineTest;

TEST_F(RunNow, NeverStartsASecondRunOfOneJob) {
  Gate gate;
  auto state = scheduler({fake_definition("j", "J", [&](RunContext&) -> RunOutcome {
    gate.arrive_and_wait();
    return std::string("done");
  })});
  ASSERT_TRUE(run_now(*state, "j", false));
  auto second = run_now(*state, "j", false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "This job is already running.");
  // A dry run and a real run exclude each other too.
  EXPECT_EQ(run_now(*state, "j", true).error(), "This job is already running.");
  EXPECT_TRUE(any_job_running(*state));

  gate.open();
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state); }));
  EXPECT_EQ(runs("j").size(), 1u);
  ASSERT_TRUE(run_now(*state, "j", true));
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state); }));
  EXPECT_EQ(finished_run("j").dry_run, true);
}

// A run past its limit is closed at once, but its body may take a while to
// notice the stop. It released the job at the close, and the next start ran
// a second body of the job beside the first.
TEST_F(RunNow, ARunClosedAtItsLimitHoldsItsJobUntilItsBodyHasEnded) {
  set_minute_for_testing(std::chrono::milliseconds(5));
  struct MinuteBack {
    ~MinuteBack() { set_minute_for_testing(std::chrono::minutes(1)); }
  } minute_back;
  Gate gate;
  std::atomic<int> bodies{0}, most{0};
  auto state = scheduler({fake_definition(
      "j", "J",
      [&](RunContext&) -> RunOutcome {
        int now = ++bodies;
        most = std::max(most.load(), now);
        gate.wait();
        --bodies;
        return std::string("done");
      },
      20)});
  // On every way out, a failed check included, the bodies are let go and
  // waited for (within wait_until's deadline): a body left at the gate would
  // keep the test from ever ending.
  struct ReleaseBodies {
    Gate& gate;
    const std::atomic<int>& bodies;
    ~ReleaseBodies() {
      gate.open();
      EXPECT_TRUE(wait_until([&] { return bodies == 0; }));
    }
  } release{gate, bodies};

  ASSERT_TRUE(run_now(*state, "j", false));
  EXPECT_EQ(finished_run("j").status, "failed");  // closed at the limit
  auto beside = run_now(*state, "j", false);
  ASSERT_FALSE(beside) << "a second run started beside a body past its limit";
  EXPECT_EQ(beside.error(), "This job is already running.");
  EXPECT_TRUE(any_job_running(*state));

  gate.open();
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state); }));
  ASSERT_TRUE(run_now(*state, "j", false));
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state) && runs("j").size() == 2; }));
  EXPECT_EQ(most, 1);
}

TEST_F(RunNow, AJobThatCrashesReleasesItsPlace) {
  auto state = scheduler({fake_definition(
      "j", "J", [](RunContext&) -> RunOutcome { throw std::runtime_error("boom"); })});
  ASSERT_TRUE(run_now(*state, "j", false));
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state); }));
  EXPECT_TRUE(run_now(*state, "j", false));
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state) && runs("j").size() == 2; }));
}

TEST_F(RunNow, RefusesInOrderAndLogsARunThatCouldNotStart) {
  auto state = scheduler({fake_definition("j", "J", quick)});
  EXPECT_EQ(run_now(*state, "nope", false).error(), "unknown job 'nope'");

  // A row gone from the table: the start is refused and the log says why.
  exec("DELETE FROM jobs");
  auto without_row = run_now(*state, "j", false);
  ASSERT_FALSE(without_row);
  EXPECT_EQ(without_row.error(), "unknown job 'j'");
  EXPECT_FALSE(any_job_running(*state));
  EXPECT_EQ(text("SELECT level || '|' || source || '|' || message FROM log"),
            "error|scheduler|unknown job 'j'");

  SchedulerState on_broken(on_broken_store("the data file is broken"),
                           {fake_definition("j", "J", quick)});
  EXPECT_EQ(run_now(on_broken, "nope", false).error(), "unknown job 'nope'");
  EXPECT_EQ(run_now(on_broken, "j", false).error(), "the data file is broken");
}

// A file that refuses every change (gone read-only while running, or
// damaged) cannot take the run's row: the start was answered as done while
// the run left no trace at all.
TEST_F(RunNow, RefusesARunThatCannotBeRecorded) {
  auto state = scheduler({fake_definition("j", "J", quick)});
  exec("PRAGMA query_only = 1");
  auto refused = run_now(*state, "j", true);
  exec("PRAGMA query_only = 0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "attempt to write a readonly database");
  EXPECT_FALSE(any_job_running(*state));
  EXPECT_TRUE(runs("j").empty());

  ASSERT_TRUE(run_now(*state, "j", true));  // the job's place was given back
  EXPECT_EQ(finished_run("j").status, "ok");
}

using SchedulerPass = EngineTest;

TEST_F(SchedulerPass, StartsOnlyEnabledJobsThatAreDue) {
  auto state =
      scheduler({fake_definition("due", "Due", quick), fake_definition("off", "Off", quick),
                 fake_definition("ran", "Ran", quick)});
  exec("UPDATE jobs SET enabled = 1 WHERE id IN ('due', 'ran')");
  exec("UPDATE jobs SET last_run_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = 'ran'");
  // A row without a definition is left alone.
  exec(
      "INSERT INTO jobs(id, enabled, schedule_json) VALUES ('stray', 1, "
      "'{\"type\":\"daily\",\"at\":\"08:00\"}')");

  auto started = start_due_jobs(*state, std::chrono::system_clock::now());
  EXPECT_EQ(started, std::vector<std::string>{"due"});
  finished_run("due");
  EXPECT_TRUE(runs("off").empty());
  EXPECT_TRUE(runs("ran").empty());
}

TEST_F(SchedulerPass, StartsNothingWhileTheStartupErrorIsSet) {
  SchedulerState state(on_broken_store("broken"), {fake_definition("j", "J", quick)});
  seed_jobs(state);
  {
    auto db = state.data()->lock_db();
    ASSERT_TRUE(db->exec("UPDATE jobs SET enabled = 1"));
  }
  EXPECT_TRUE(start_due_jobs(state, std::chrono::system_clock::now()).empty());
}

TEST_F(SchedulerPass, ExpiresItemsPendingForMoreThanSevenDays) {
  scheduler({fake_definition("j", "J", quick)});
  auto add = [&](std::string_view status, std::string_view age) {
    exec(
        "INSERT INTO approvals(job_id, kind, status, created_at, dry_run) VALUES ('j', 'email', '" +
        std::string(status) + "', strftime('%Y-%m-%dT%H:%M:%fZ','now'," + std::string(age) +
        "), 0)");
  };
  add("pending", "'-7 days','-1 seconds'");               // 1: expires
  add("pending", "'-7 days','+2 seconds'");               // 2: not yet
  add("sent", "'-30 days'");                              // 3: decided long ago
  add("pending", "'-40 days'");                           // 4: expires
  exec("UPDATE approvals SET dry_run = 1 WHERE id = 4");  // dry-run items expire the same way

  auto expired = expire_stale_approvals(*data_);
  EXPECT_EQ(expired, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(
      text("SELECT group_concat(status, ',') FROM (SELECT status FROM approvals ORDER BY id)"),
      "expired,pending,sent,expired");
  EXPECT_NE(text("SELECT decided_at FROM approvals WHERE id = 1"), "<null>");
  EXPECT_EQ(text("SELECT decided_via FROM approvals WHERE id = 1"), "<null>");
  EXPECT_TRUE(expire_stale_approvals(*data_).empty());
}

TEST_F(SchedulerPass, TheLoopPassesAtOnceAndStopsOnRequest) {
  auto state = scheduler({fake_definition("j", "J", quick)});
  exec("UPDATE jobs SET enabled = 1");
  std::stop_source stop;
  std::thread loop([&] { scheduler_loop(state, stop.get_token()); });
  EXPECT_EQ(finished_run("j").status, "ok");
  stop.request_stop();
  loop.join();
  EXPECT_EQ(runs("j").size(), 1u);
}

// A channel that throws something that is no std::exception when told of a
// decision (an expiry here).
class ThrowingNotifier : public approvals::Notifier {
 public:
  std::string name() const override { return "throwing"; }
  Result<std::optional<Json>> notify_new(const approvals::ApprovalItem&, std::string_view,
                                         std::stop_token) override {
    return std::optional<Json>();
  }
  Result<void> notify_decided(const approvals::ApprovalItem&, std::stop_token) override {
    ++calls;
    throw 42;
  }
  Result<bool> send_digest(std::string_view, std::string_view, std::string_view,
                           std::stop_token) override {
    return false;
  }
  std::atomic<int> calls{0};
};

// The loop caught only std::exception: anything else ended scheduling until
// the next start.
TEST_F(SchedulerPass, TheLoopOutlivesAPassThatThrowsAnything) {
  auto state = scheduler({fake_definition("j", "J", quick)});
  auto channel = std::make_shared<ThrowingNotifier>();
  approvals_->register_notifier(channel);
  exec(
      "INSERT INTO approvals(job_id, kind, status, created_at) "
      "VALUES ('j', 'email', 'pending', strftime('%Y-%m-%dT%H:%M:%fZ','now','-8 days'))");
  std::stop_source stop;
  std::atomic<bool> escaped{false}, returned{false};
  std::thread loop([&] {
    try {
      scheduler_loop(state, stop.get_token());
      returned = true;
    } catch (...) {
      escaped = true;
    }
  });
  EXPECT_TRUE(wait_until([&] { return channel->calls > 0; }));
  // Still looping: it ends only when asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(escaped);
  EXPECT_FALSE(returned);
  stop.request_stop();
  loop.join();
  EXPECT_FALSE(escaped);
  EXPECT_TRUE(returned);
}

using SeedJobs = EngineTest;

TEST_F(SeedJobs, AddsMissingRowsKeepsTheOwnersAndClosesLeftOverRuns) {
  auto every2 = EveryHours{2, "07:00", "20:00"};
  auto a = fake_definition("a", "A", quick, 15, every2);
  auto b = fake_definition("b", "B", quick);
  exec(
      "INSERT INTO jobs(id, enabled, schedule_json, trust) VALUES ('b', 1, "
      "'{\"type\":\"weekdays\",\"at\":\"7:00\"}', 'auto')");
  exec("INSERT INTO runs(job_id) VALUES ('b')");
  exec("INSERT INTO runs(job_id, status, finished_at) VALUES ('b', 'ok', 'x')");

  SchedulerState state(approvals_, {a, b});
  seed_jobs(state);
  EXPECT_EQ(text("SELECT enabled || schedule_json || trust FROM jobs WHERE id = 'a'"),
            R"(0{"type":"every_hours","n":2,"from":"07:00","to":"20:00"}ask)");
  EXPECT_EQ(text("SELECT enabled || schedule_json || trust FROM jobs WHERE id = 'b'"),
            R"(1{"type":"weekdays","at":"7:00"}auto)");
  EXPECT_EQ(text("SELECT status || '|' || error FROM runs WHERE id = 1"),
            "failed|Tamsolix was closed or stopped during this run.");
  EXPECT_NE(text("SELECT finished_at FROM runs WHERE id = 1"), "<null>");
  EXPECT_EQ(text("SELECT status || finished_at FROM runs WHERE id = 2"), "okx");
}

}  // namespace
}  // namespace tamsolix::jobs
