#pragma once

// The world of the engine's tests: a real SQLite file in a temporary folder,
// fake jobs whose behaviour each test writes, and a scheduler state over
// them. Waits are generous; nothing asserts on how fast a run is.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "approvals/approvals_state.h"
#include "jobs/job_store.h"
#include "jobs/scheduler_state.h"
#include "support/test_support.h"

namespace tamsolix::jobs {

class FakeJob : public Job {
 public:
  explicit FakeJob(std::function<RunOutcome(RunContext&)> body) : body_(std::move(body)) {}
  RunOutcome run(RunContext& ctx) override { return body_(ctx); }

 private:
  std::function<RunOutcome(RunContext&)> body_;
};

inline JobDefinitionHandle fake_definition(std::string id, std::string name,
                                           std::function<RunOutcome(RunContext&)> body,
                                           std::uint32_t timeout_minutes = 15,
                                           Schedule schedule = Daily{"08:00"}) {
  std::string description = "what " + id + " does";
  Manifest m;
  m.id = std::move(id);
  m.default_schedule = std::move(schedule);
  m.timeout_minutes = timeout_minutes;
  return std::make_shared<const JobDefinition>(
      JobDefinition{std::move(m), std::move(name), std::move(description), "instructions",
                    std::make_shared<FakeJob>(std::move(body))});
}

using testing::wait_until;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = open_data();
    approvals_ = std::make_shared<approvals::ApprovalsState>(
        data_, std::map<std::string, std::string, std::less<>>{});
  }

  virtual std::shared_ptr<store::DataState> open_data() {
    return testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  }

  // A scheduler over the given definitions, with their rows seeded.
  std::shared_ptr<SchedulerState> scheduler(const std::vector<JobDefinitionHandle>& definitions) {
    auto state = std::make_shared<SchedulerState>(approvals_, definitions);
    seed_jobs(*state);
    return state;
  }

  // An approvals hub on a store that fell back to memory with this start-up error.
  std::shared_ptr<approvals::ApprovalsState> on_broken_store(std::string startup_error) {
    auto memory = store::open_memory_database();
    auto data = std::make_shared<store::DataState>(dir_.path(), nullptr, std::move(*memory),
                                                   std::move(startup_error));
    return std::make_shared<approvals::ApprovalsState>(
        data, std::map<std::string, std::string, std::less<>>{});
  }

  void exec(const std::string& sql) {
    auto db = data_->lock_db();
    auto done = db->exec(sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }

  std::string text(const std::string& sql) {
    auto db = data_->lock_db();
    auto st = db->prepare(sql);
    if (!st) return "error: " + st.error();
    auto row = st->step();
    if (!row || !*row) return "<none>";
    return st->is_null(0) ? "<null>" : st->text(0);
  }

  std::vector<RunRecord> runs(const std::string& job_id) {
    auto db = data_->lock_db();
    return query_runs(*db, job_id, 100).value();
  }

  // Waits until the job's newest run has finished and answers it.
  RunRecord finished_run(const std::string& job_id) {
    RunRecord out;
    EXPECT_TRUE(wait_until([&] {
      auto r = runs(job_id);
      if (r.empty() || r.front().status == "running") return false;
      out = r.front();
      return true;
    }));
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  std::shared_ptr<approvals::ApprovalsState> approvals_;
};

}  // namespace tamsolix::jobs
