/*
 * Drives run_job with fake jobs whose bodies are lambdas, then compares the returned record with
 * the rows left in runs, jobs, items and log. The cases cover the ways a run can end: an answer, a
 * pause, a failure, an exception, the time limit, and work that never starts. Because the body
 * runs on a task of its own, results come back through captured locals. These can be read once
 * run_job returns, except in the time limit test, where the body outlives the run and has to be
 * waited for.
 */
#include "jobs/run_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "jobs/engine_fixture_for_test.h"
#include "jobs/run_items.h"
#include "jobs/texts.h"

namespace tamsolix::jobs {
namespace {

class RunJob : public EngineTest {
 protected:
  // The length of a minute is shared by the whole process, so it is put back after each test,
  // including one that stopped at an assertion.
  void TearDown() override { set_minute_for_testing(std::chrono::minutes(1)); }

  // Creates the scheduler first, since record_run_start refuses a job without a row. Tests that
  // need particular values in the row insert it themselves and call run_job directly.
  Result<RunRecord> run(const JobDefinitionHandle& d, bool dry_run) {
    scheduler({d});
    return run_job(approvals_, d, dry_run);
  }
};

TEST_F(RunJob, TurnsEachOutcomeIntoTheRunsStatus) {
  struct Case {
    std::string_view name;
    std::function<RunOutcome(RunContext&)> body;
    std::string_view status;
    std::optional<std::string> summary, error;
  } cases[] = {
      {"summary", [](RunContext&) -> RunOutcome { return std::string("3 sorted"); }, "ok",
       "3 sorted", std::nullopt},
      {"paused", [](RunContext&) -> RunOutcome { return fail(RunError::paused("cap reached")); },
       "paused", std::nullopt, "cap reached"},
      {"failed", [](RunContext&) -> RunOutcome { return fail(RunError::failed("no mailbox")); },
       "failed", std::nullopt, "no mailbox"},
  };
  // The cases share the id "j", so each adds a run to the same job; run_job answers with the
  // newest one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = run(fake_definition("j", "J", c.body), false);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->status, c.status);
    EXPECT_EQ(record->summary, c.summary);
    EXPECT_EQ(record->error, c.error);
    EXPECT_TRUE(record->finished_at);
    EXPECT_FALSE(record->dry_run);
  }
}

TEST_F(RunJob, HandsTheJobItsContextAndCountsItsItems) {
  exec(
      "INSERT INTO jobs(id, schedule_json, model_fast, state_json) "
      "VALUES ('j', '{}', '7: gpt', '{\"cursor\":4}')");
  RunContext seen;
  auto d = fake_definition("j", "J", [&](RunContext& ctx) -> RunOutcome {
    // Copied out of the work task. Reading it after run_job is sound, because run_job waited under
    // the work's mutex for the body to be done.
    seen = ctx;
    for (int i = 0; i < 3; ++i) {
      auto r = record_item(*ctx.data, ctx.run_id, "mail", "m" + std::to_string(i), Json{{"n", i}});
      if (!r) return fail(r.error());
    }
    auto r =
        record_item(*ctx.data, ctx.run_id, "digest", std::nullopt, Json{{"text", "all quiet"}});
    if (!r) return fail(r.error());
    return std::string("done");
  });
  auto record = run_job(approvals_, d, false);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(seen.job_id, "j");
  EXPECT_EQ(seen.name, "J");
  EXPECT_EQ(seen.description, "what j does");
  EXPECT_EQ(seen.instructions, "instructions");
  EXPECT_EQ(seen.model_fast, "7: gpt");
  // The row was inserted without model_strong, and a NULL arrives as an empty optional.
  EXPECT_EQ(seen.model_strong, std::nullopt);
  EXPECT_EQ(seen.state, Json::parse(R"({"cursor":4})"));
  EXPECT_EQ(seen.run_id, record->id);
  EXPECT_EQ(record->items, 3);  // the mails looked at; the digest is not one of them
  EXPECT_EQ(record->proposals, 0);
  EXPECT_EQ(*run_digest_text(*data_, record->id), "all quiet");
  EXPECT_EQ(text("SELECT ref FROM items WHERE kind = 'mail' ORDER BY id LIMIT 1"), "m0");
}

TEST_F(RunJob, ARealRunStampsItsStartAndSavesTheStateOnlyWhenItEndsWell) {
  exec("INSERT INTO jobs(id, state_json) VALUES ('j', 'not json')");
  bool succeed = false;
  auto d = fake_definition("j", "J", [&](RunContext& ctx) -> RunOutcome {
    EXPECT_EQ(ctx.state, Json::object());  // unreadable saved state starts empty
    // Changed before the outcome is decided, so the first run shows that a failure drops the new
    // state.
    ctx.state["cursor"] = 9;
    if (!succeed) return fail(RunError::failed("broke"));
    return std::string("fine");
  });

  ASSERT_TRUE(run_job(approvals_, d, false));
  EXPECT_NE(text("SELECT last_run_at FROM jobs"), "<null>");
  // The unreadable text is still in place, so the second run starts from an empty object too and
  // the check in the body holds for both.
  EXPECT_EQ(text("SELECT state_json FROM jobs"), "not json");

  succeed = true;
  ASSERT_TRUE(run_job(approvals_, d, false));
  EXPECT_EQ(text("SELECT state_json FROM jobs"), R"({"cursor":9})");
}

TEST_F(RunJob, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  // Mail subjects can carry such bytes into a job's state and items.
  auto d = fake_definition("j", "J", [](RunContext& ctx) -> RunOutcome {
    // Covers both ways to the database: the state is written by run_started_job when the run
    // closes, the payload by record_item while it is under way. Each goes through dump_lenient.
    ctx.state["last"] = std::string("caf\xe9");
    auto r = record_item(*ctx.data, ctx.run_id, "mail", std::nullopt, Json{{"subject", "caf\xe9"}});
    if (!r) return fail(r.error());
    return std::string("done");
  });
  auto record = run(d, false);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "ok");
  EXPECT_EQ(text("SELECT state_json FROM jobs"), "{\"last\":\"caf\xef\xbf\xbd\"}");
  EXPECT_EQ(text("SELECT data_json FROM items"), "{\"subject\":\"caf\xef\xbf\xbd\"}");
}

TEST_F(RunJob, ADryRunLeavesTheLastRunAndTheStateAsTheyWere) {
  exec("INSERT INTO jobs(id, state_json) VALUES ('j', '{\"cursor\":1}')");
  auto d = fake_definition("j", "J", [](RunContext& ctx) -> RunOutcome {
    EXPECT_TRUE(ctx.dry_run);
    ctx.state["cursor"] = 2;
    return std::string("would send 1");
  });
  auto record = run_job(approvals_, d, true);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "ok");
  EXPECT_TRUE(record->dry_run);
  EXPECT_EQ(record->summary, "would send 1");
  // record_run_start skips the stamp for a dry run, so the column is still NULL.
  EXPECT_EQ(text("SELECT last_run_at FROM jobs"), "<null>");
  EXPECT_EQ(text("SELECT state_json FROM jobs"), R"({"cursor":1})");
}

TEST_F(RunJob, AnExceptionInTheJobBecomesAFailedRunWithALogLine) {
  struct Case {
    std::string_view name;
    std::function<void()> thrower;
    std::string_view log;
  } cases[] = {
      {"with a text", [] { throw std::runtime_error("index out of range"); },
       "handler panicked: index out of range"},
      {"without a text", [] { throw 42; }, "handler panicked: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the query below reads this case's line and not the one
    // before.
    exec("DELETE FROM log");
    auto d = fake_definition("j", "J", [&](RunContext&) -> RunOutcome {
      c.thrower();
      return std::string("unreached");
    });
    auto record = run(d, false);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->status, "failed");
    // The owner sees this general sentence; the exception's own text goes to the log only.
    EXPECT_EQ(record->error,
              "An internal error stopped this run. It has been logged; the next run starts "
              "normally.");
    EXPECT_EQ(text("SELECT level || '|' || source || '|' || message FROM log"),
              "error|j|" + std::string(c.log));
  }
}

TEST_F(RunJob, PastItsTimeLimitTheRunIsClosedAtOnceAndTheWorkIsStopped) {
  // The job's limit is 20 minutes, so at 5 ms each the run is closed after about 100 ms.
  set_minute_for_testing(std::chrono::milliseconds(5));
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<bool> saw_stop{false}, ended{false};
  std::atomic<bool> release{false};
  // The body writes to these locals by reference after run_job has returned, so the test must not
  // end before the body has.
  Result<void, RunError> late_item, late_items;
  auto d = fake_definition(
      "j", "J",
      [&](RunContext& ctx) -> RunOutcome {
        ctx.state["cursor"] = 99;
        {
          std::unique_lock lock(mu);
          // The predicate is never true, so only the stop request can end this wait. The overload
          // that takes a stop token belongs to condition_variable_any.
          cv.wait(lock, ctx.stop, [] { return false; });
        }
        saw_stop = ctx.stop.stop_requested();
        // Held here until the test has looked at the closed run, to show
        // that nothing the work does afterwards changes it.
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A body that goes on past the limit wrote an item into the closed
        // run: every operation on the context refuses now.
        late_item = record_item(*ctx.data, ctx.run_id, "mail", "late", Json::object());
        late_items = record_items(*ctx.data, ctx.run_id,
                                  {{"mail", "late", Json::object()},
                                   {"digest", std::nullopt, Json{{"text", "late"}}}});
        // Refused on other grounds than the items: log_run_line looks at the stop token, while the
        // item functions look for a run row that is still "running".
        log_run_line(ctx, "info", "still going");
        ended = true;
        return std::string("too late");
      },
      20);
  exec("INSERT INTO jobs(id) VALUES ('j')");

  auto record = run_job(approvals_, d, false);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "failed");
  // Still speaks of 20 minutes, since the text is made from timeout_minutes and not from the time
  // that passed.
  EXPECT_EQ(record->error, "This run took longer than 20 minutes and was stopped.");
  EXPECT_EQ(record->summary, std::nullopt);
  // The stop was requested before run_job returned; what is waited for is the body waking up and
  // noticing it.
  EXPECT_TRUE(wait_until([&] { return saw_stop.load(); }));

  release = true;
  EXPECT_TRUE(wait_until([&] { return ended.load(); }));
  // `ended` is set just before the body returns, so this pause gives the work task time to hand
  // over its late answer, which must change nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs("j").front().status, "failed");
  // The cursor of 99 is not saved: a run that timed out closes without a state.
  EXPECT_EQ(text("SELECT state_json FROM jobs"), "{}");
  // A Result<void> starts out as a success, so an error here also proves that the late call was
  // made.
  ASSERT_FALSE(late_item);
  EXPECT_EQ(late_item.error(), RunError::failed("This run was stopped."));
  ASSERT_FALSE(late_items);
  EXPECT_EQ(late_items.error(), RunError::failed("This run was stopped."));
  // Covers the single item and the batch of two, which is rolled back at its first row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM items"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM log WHERE message = 'still going'"), "0");
}

TEST_F(RunJob, ARunWhoseWorkCannotStartIsClosedFailed) {
  auto d = fake_definition("j", "J", [](RunContext&) -> RunOutcome { return std::string("x"); });
  exec("INSERT INTO jobs(id) VALUES ('j')");
  // Works once: the next start clears the flag and throws before the task is spawned, so this body
  // never runs. run_started_job catches the exception and closes the row that was already stored.
  fail_next_work_start_for_testing();
  auto record = run_job(approvals_, d, false);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "failed");
  EXPECT_EQ(record->error, std::string(kInternalError));
  EXPECT_TRUE(record->finished_at);
  EXPECT_EQ(text("SELECT COUNT(*) FROM runs WHERE status = 'running'"), "0");
  EXPECT_EQ(text("SELECT level || ' ' || source FROM log"), "error j");
}

TEST_F(RunJob, RefusesWithoutWritingAnything) {
  auto d = fake_definition("gone", "Gone", [](RunContext&) -> RunOutcome { return std::string(); });
  auto record = run_job(approvals_, d, false);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "unknown job 'gone'");
  // The row lookup comes before the insert, so an unknown job leaves no run behind.
  EXPECT_EQ(text("SELECT COUNT(*) FROM runs"), "0");

  // The same unknown job now gets the store's error, because the start-up error is looked at
  // before the job's row.
  record = run_job(on_broken_store("could not open"), d, false);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "could not open");
}

}  // namespace
}  // namespace tamsolix::jobs
