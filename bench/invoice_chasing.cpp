// Times one real run of the invoice-chasing job over 1,000 and 5,000 overdue
// imported invoices, with no earlier reminders and with 15,000 of them (a few
// years of chasing, the first reminder of every overdue invoice among them).
// Every invoice has an address and is one or two days overdue: the run reads
// the state of each of its three stages, decides "not yet" and records its
// item, and no AI is asked. Prints each median and its
// ratio to the smallest case: time should grow about linearly with the
// overdue invoices (5,000 / 1,000 near 5) and the history should add at most
// 20% (the ratios of 15,000 / 0 at most 1.20).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "approvals/approvals_state.h"
#include "invoices/csv_import.h"
#include "jobs/run_job.h"
#include "jobs/scheduler_state.h"
#include "jobs/setup.h"
#include "mail/mail_config.h"
#include "store/connections.h"
#include "median_reporter.h"
#include "support/test_support.h"

namespace {

using namespace tamsolix;
using namespace std::chrono;

struct World {
  testing::TempDir dir;
  std::shared_ptr<store::DataState> data;
  std::shared_ptr<approvals::ApprovalsState> approvals;
  std::shared_ptr<jobs::SchedulerState> state;
};

template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench_invoice_chasing: %s failed\n", what);
    std::exit(1);
  }
}

std::string local_date(int days_ago) {
  auto t = system_clock::to_time_t(system_clock::now() - days(days_ago));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string export_of(int overdue) {
  std::string out = "Invoice,Customer,Email,Amount,Due,Paid\n";
  const std::string dates[] = {local_date(1), local_date(2)};
  for (int i = 1; i <= overdue; ++i) {
    std::string n = std::to_string(i);
    out += "INV-" + n + ",Customer " + n + ",billing" + n + "@example.com,\"120,00\"," +
           dates[i % 2] + ",no\n";
  }
  return out;
}

// Earlier reminders, all decided: the first reminder of each overdue invoice
// (sent), then those of invoices paid long ago (sent, skipped, expired). A
// sent one has its row in `sent`, as the stage state reads it.
void add_history(store::DataState& data, int reminders, int overdue) {
  auto db = data.lock_db();
  must(db->exec("BEGIN"), "begin");
  auto st = db->prepare(
      "INSERT INTO approvals (job_id, kind, to_addr, subject, body, status, created_at, "
      "decided_at, decided_via, dry_run, stage_key) VALUES ('invoice-chasing', 'email', "
      "'old@example.com', 's', 'b', ?1, '2023-01-02T09:00:00.000Z', "
      "'2023-01-03T09:00:00.000Z', 'app', 0, ?2)");
  must(st, "the history statement");
  auto sent = db->prepare(
      "INSERT INTO sent (approval_id, job_id, to_addr, stage_key) "
      "SELECT id, job_id, to_addr, stage_key FROM approvals WHERE id = last_insert_rowid()");
  must(sent, "the sent statement");
  const char* statuses[] = {"sent", "rejected", "expired"};
  for (int k = 0; k < reminders; ++k) {
    std::string status = k < overdue ? "sent" : statuses[k % 3];
    std::string key = k < overdue ? "invoice:csv:INV-" + std::to_string(k + 1) + ":stage:1"
                                  : "invoice:csv:OLD-" + std::to_string(k / 3) +
                                        ":stage:" + std::to_string(k % 3 + 1);
    st->reset();
    st->bind_all(status, key);
    must(st->run(), "a reminder of the history");
    if (status != "sent") continue;
    sent->reset();
    must(sent->run(), "its sent row");
  }
  must(db->exec("COMMIT"), "commit");
}

World& world(int overdue, int history) {
  static std::map<std::pair<int, int>, std::unique_ptr<World>> worlds;
  auto& slot = worlds[{overdue, history}];
  if (slot) return *slot;
  slot = std::make_unique<World>();
  World& w = *slot;
  w.data = testing::open_test_data(w.dir.path(), std::make_shared<testing::MemorySecretStore>());
  w.approvals = std::make_shared<approvals::ApprovalsState>(
      w.data, std::map<std::string, std::string, std::less<>>{});
  auto definitions = jobs::load_builtin_jobs();
  must(definitions, "the built-in jobs");
  w.state = jobs::new_scheduler_state(w.approvals, *definitions);

  mail::MailConfig c;
  c.preset = "other";
  c.email = "alice@example.com";
  c.username = "alice";
  c.imap = {"127.0.0.1", 1, mail::Security::kPlain};
  c.smtp = c.imap;
  must(store::add_connection(*w.data, "mail", c.email, mail::write_mail_config(c),
                             std::string("alicepw")),
       "the mailbox");
  invoices::Mapping m;
  m.number = 0, m.customer = 1, m.email = 2, m.amount = 3, m.due = 4, m.paid = 5;
  m.date_order = invoices::DateOrder::kYmd;
  must(invoices::invoices_csv_import(*w.data, export_of(overdue), m), "the import");
  add_history(*w.data, history, overdue);
  return w;
}

void BM_ChasingRun(benchmark::State& s) {
  const int overdue = static_cast<int>(s.range(0));
  World& w = world(overdue, static_cast<int>(s.range(1)));
  auto definition = w.state->find_job("invoice-chasing");
  for (auto _ : s) {
    auto record = jobs::run_job(w.approvals, definition, /*dry_run=*/false);
    if (!record || record->status != "ok" || record->items != overdue) {
      s.SkipWithError(record ? record->error.value_or("unexpected items").c_str()
                             : record.error().c_str());
      return;
    }
  }
}

BENCHMARK(BM_ChasingRun)
    ->ArgsProduct({{1000, 5000}, {0, 15000}})
    ->ArgNames({"overdue", "history"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](int overdue, int history) {
    return reporter.times["BM_ChasingRun/overdue:" + std::to_string(overdue) +
                          "/history:" + std::to_string(history)];
  };
  const double anchor = t(1000, 0);
  if (anchor > 0) {
    std::printf(
        "\ninvoice-chasing real run (median)     time      ratio to 1,000 overdue, no history\n");
    for (int overdue : {1000, 5000}) {
      for (int history : {0, 15000}) {
        std::printf("  %5d overdue, %6d earlier   %8.1f ms  %5.2f\n", overdue, history,
                    t(overdue, history), t(overdue, history) / anchor);
      }
    }
    std::printf("growth 5,000 / 1,000 overdue: %.2f without history, %.2f with (linear: 5.00)\n",
                t(5000, 0) / anchor, t(5000, 15000) / t(1000, 15000));
    std::printf("history 15,000 / 0: %.2f at 1,000 overdue, %.2f at 5,000 (at most 1.20)\n",
                t(1000, 15000) / anchor, t(5000, 15000) / t(5000, 0));
  }
  benchmark::Shutdown();
  return 0;
}
