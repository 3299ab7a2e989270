// Times one scheduler pass (the due test over the job rows, then the expiry of
// stale approval items) over databases that hold 10,000 and 100,000 approval
// items and as many runs, and prints both times and their ratio. The pass
// must stay flat as the tables grow: the history of decided items and old
// runs must not be scanned.
//
// Also times the run list of one job (`job_runs` with its default length,
// each run with its counts of items and proposals) over the same databases:
// it runs on the main thread, and must not scan the approvals once per run.
//
// The data is what a long-used install holds: every job enabled and run at
// its last slot (so nothing is due), the approval items of the past year
// decided (sent, skipped or expired), a handful pending from the last days,
// and one run per item.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "approvals/approvals_state.h"
#include "jobs/job_store.h"
#include "jobs/scheduler_loop.h"
#include "jobs/scheduler_state.h"
#include "median_reporter.h"
#include "support/test_support.h"

namespace {

using namespace tamsolix;

constexpr int kPendingRecent = 25;

struct World {
  testing::TempDir dir;
  std::shared_ptr<store::DataState> data;
  std::shared_ptr<jobs::SchedulerState> state;
};

jobs::JobDefinitionHandle definition(std::string id) {
  jobs::Manifest m;
  m.id = std::move(id);
  m.default_schedule = jobs::EveryHours{1, "00:00", "23:00"};
  return std::make_shared<const jobs::JobDefinition>(
      jobs::JobDefinition{std::move(m), "Job", "", "", nullptr});
}

void must(Result<void> r) {
  if (!r) {
    std::fprintf(stderr, "bench_scheduler: %s\n", r.error().c_str());
    std::exit(1);
  }
}

std::unique_ptr<World> make_world(int rows) {
  auto w = std::make_unique<World>();
  w->data = testing::open_test_data(w->dir.path(), std::make_shared<testing::MemorySecretStore>());
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      w->data, std::map<std::string, std::string, std::less<>>{});
  w->state = std::make_shared<jobs::SchedulerState>(
      approvals, std::vector{definition("ai-check"), definition("inbox-triage"),
                             definition("invoice-chasing")});
  jobs::seed_jobs(*w->state);
  auto db = w->data->lock_db();
  std::string n = std::to_string(rows);
  must(db->exec("BEGIN"));
  must(db->exec("UPDATE jobs SET enabled = 1, last_run_at = strftime('%Y-%m-%dT%H:%M:%fZ','now')"));
  must(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                ") "
                "INSERT INTO runs(job_id, started_at, finished_at, status, summary) "
                "SELECT CASE i % 3 WHEN 0 THEN 'ai-check' WHEN 1 THEN 'inbox-triage' ELSE "
                "'invoice-chasing' END, "
                "strftime('%Y-%m-%dT%H:%M:%fZ','now', '-' || (i * 300) || ' seconds'), "
                "strftime('%Y-%m-%dT%H:%M:%fZ','now', '-' || (i * 300 - 20) || ' seconds'), 'ok', "
                "'done' FROM n"));
  must(db->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
      ") "
      "INSERT INTO approvals(job_id, run_id, kind, to_addr, subject, body, status, created_at, "
      "decided_at) "
      "SELECT 'inbox-triage', i, 'email', 'a' || i || '@example.com', 'Re: order', 'Thanks!', "
      "CASE i % 3 WHEN 0 THEN 'sent' WHEN 1 THEN 'rejected' ELSE 'expired' END, "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now', '-' || (8 * 86400 + i * 300) || ' seconds'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now') FROM n"));
  must(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kPendingRecent) +
                ") "
                "INSERT INTO approvals(job_id, kind, body, created_at) "
                "SELECT 'invoice-chasing', 'email', 'Reminder', "
                "strftime('%Y-%m-%dT%H:%M:%fZ','now', '-' || (i * 3600) || ' seconds') FROM n"));
  must(db->exec("COMMIT"));
  must(db->exec("ANALYZE"));
  // A long-used file has its write-ahead log folded back in.
  must(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return w;
}

std::map<int, std::unique_ptr<World>>& worlds() {
  static std::map<int, std::unique_ptr<World>> w;
  return w;
}

void BM_SchedulerPass(benchmark::State& s) {
  auto& world = worlds()[static_cast<int>(s.range(0))];
  if (!world) world = make_world(static_cast<int>(s.range(0)));
  // The pass itself shows no result: check once that it has nothing to do.
  if (!jobs::start_due_jobs(*world->state, std::chrono::system_clock::now()).empty() ||
      !jobs::expire_stale_approvals(*world->data).empty()) {
    s.SkipWithError("the pass found work to do");
    return;
  }
  for (auto _ : s) {
    jobs::scheduler_pass(*world->state, std::chrono::system_clock::now());
  }
}
// The median of several repetitions, so that one noisy moment on a busy
// machine does not make the ratio.
BENCHMARK(BM_SchedulerPass)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_JobRuns(benchmark::State& s) {
  auto& world = worlds()[static_cast<int>(s.range(0))];
  if (!world) world = make_world(static_cast<int>(s.range(0)));
  auto listed = jobs::list_runs(*world->data, "inbox-triage", jobs::kDefaultRunsListed);
  if (!listed || listed->empty() || listed->front().proposals != 1) {
    s.SkipWithError("the run list is not what the world holds");
    return;
  }
  for (auto _ : s) {
    benchmark::DoNotOptimize(jobs::list_runs(*world->data, "inbox-triage", jobs::kDefaultRunsListed));
  }
}
BENCHMARK(BM_JobRuns)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void print_plan() {
  auto& world = worlds()[10'000];
  auto db = world->data->lock_db();
  auto st = db->prepare(
      "EXPLAIN QUERY PLAN UPDATE approvals SET status = 'expired', decided_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE status = 'pending' AND julianday('now') - "
      "julianday(created_at) > ?1 RETURNING id");
  if (!st) return;
  st->bind(1, std::int64_t{7});
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    std::printf("expiry plan: %s\n", st->text(3).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Line {
    const char* name;
    const char* what;
  } lines[] = {{"BM_SchedulerPass", "one pass"}, {"BM_JobRuns", "one job's run list"}};
  for (const auto& line : lines) {
    double small = reporter.times[std::string(line.name) + "/10000"];
    double large = reporter.times[std::string(line.name) + "/100000"];
    if (small > 0 && large > 0) {
      std::printf("%s over 10,000 items and runs (median):  %.1f us\n", line.what, small);
      std::printf("%s over 100,000 items and runs (median): %.1f us\n", line.what, large);
      std::printf("%s ratio (100,000 / 10,000): %.2f\n", line.what, large / small);
    }
  }
  print_plan();
  worlds().clear();
  benchmark::Shutdown();
  return 0;
}
