// Times the CSV preview and import of a 5,000-row file (the most a file may
// hold) and of 100,000 rows (beyond the limit, through the same internal
// functions), against the SQLite shell's `.import` of the same rows into the
// same table of a database prepared the same way. Prints both times and the
// ratio: ours should stay within twice the shell and grow linearly.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "invoices/csv_import.h"
#include "invoices/csv_rows.h"
#include "invoices/csv_table.h"
#include "support/test_support.h"

namespace {

using namespace tamsolix;
using Clock = std::chrono::steady_clock;

struct Files {
  std::string ours;    // the owner's export
  std::string shell;   // the same rows in the table's own columns
};

// Rows as a bookkeeping export writes them: a quoted name, a Dutch amount.
Files make_rows(int n) {
  Files f;
  f.ours = "Invoice,Customer,Email,Amount,Due,Paid\n";
  f.shell = "id,source,number,customer_name,email,amount_minor,currency,due_date,paid,updated_at\n";
  char buf[512];
  char amount[32];
  for (int i = 1; i <= n; ++i) {
    int euros = 10 + (i * 37) % 5000, cents = i % 100, day = 1 + i % 28, month = 1 + i % 12;
    // Grouped only from a thousand on: "37,47", "1.037,47".
    if (euros < 1000) {
      std::snprintf(amount, sizeof amount, "%d,%02d", euros, cents);
    } else {
      std::snprintf(amount, sizeof amount, "%d.%03d,%02d", euros / 1000, euros % 1000, cents);
    }
    std::snprintf(buf, sizeof buf,
                  "INV-%07d,\"Customer %d, Ltd\",billing%d@example.com,\"%s\",%02d-%02d-2026,%s\n",
                  i, i, i, amount, day, month, i % 5 == 0 ? "yes" : "no");
    f.ours += buf;
    std::snprintf(buf, sizeof buf,
                  "%d,csv,INV-%07d,\"Customer %d, Ltd\",billing%d@example.com,%lld,EUR,2026-%02d-%02d,%d,"
                  "2026-01-01T00:00:00.000Z\n",
                  i, i, i, i, static_cast<long long>(euros) * 100 + cents, month, day, i % 5 == 0);
    f.shell += buf;
  }
  return f;
}

invoices::Mapping mapping() {
  invoices::Mapping m;
  m.number = 0, m.customer = 1, m.email = 2, m.amount = 3, m.due = 4, m.paid = 5;
  return m;
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `f` answers the milliseconds of the part it times (set-up left out).
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) times.push_back(f());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

void measure(int n, int runs) {
  Files files = make_rows(n);
  const auto max_bytes = files.ours.size();
  const auto max_rows = static_cast<std::size_t>(n);

  double preview = median_ms(runs, [&] {
    auto start = Clock::now();
    auto table = invoices::read_csv_table_with_limits(files.ours, max_bytes, max_rows);
    must(table.ok(), "reading");
    auto guess = invoices::guess_mapping(*table);
    std::size_t readable = 0;
    for (const auto& row : table->rows) readable += invoices::parse_csv_invoice_row(row.cells, guess.mapping).ok();
    must(readable == max_rows, "every row readable");
    return since_ms(start);
  });

  std::vector<double> reading;  // of the import: the file read and parsed, before the lock
  double ours = median_ms(runs, [&] {
    testing::TempDir dir;
    auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
    auto start = Clock::now();
    auto table = invoices::read_csv_table_with_limits(files.ours, max_bytes, max_rows);
    must(table.ok(), "reading");
    auto parsed = invoices::parse_import_rows(*table, mapping());
    must(parsed.accepted.size() == max_rows, "every row accepted");
    reading.push_back(since_ms(start));
    must(invoices::write_import(*data, parsed, true).ok(), "import");
    return since_ms(start);
  });
  std::sort(reading.begin(), reading.end());

  double shell = median_ms(runs, [&] {
    testing::TempDir dir;
    // The same schema and pragmas as ours, made by the program itself.
    testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
    std::ofstream(dir / "rows.csv") << files.shell;
    std::string cmd = "sqlite3 '" + (dir / "tamsolix.db").string() + "' \".import --csv --skip 1 '" +
                      (dir / "rows.csv").string() + "' invoices\"";
    auto start = Clock::now();
    must(std::system(cmd.c_str()) == 0, "sqlite3 .import");
    return since_ms(start);
  });

  std::printf(
      "%7d rows  preview %8.1f ms  import %8.1f ms (read and parsed in %.1f)  sqlite3 .import %8.1f ms  "
      "ratio %.2f\n",
      n, preview, ours, reading[reading.size() / 2], shell, ours / shell);
}

// A file of 5 MiB of commas is refused for its columns: the refusal should
// come at once, not after the whole record was split.
void measure_refused_wide_file(int runs) {
  const std::string commas(invoices::kCsvMaxBytes, ',');
  double refused = median_ms(runs, [&] {
    auto start = Clock::now();
    must(!invoices::read_csv_table(commas).ok(), "refusing 5 MiB of commas");
    return since_ms(start);
  });
  std::printf("5 MiB of commas refused in %.3f ms\n", refused);
}

}  // namespace

int main() {
  std::printf("CSV import against the SQLite shell's .import of the same rows (median of runs)\n");
  measure_refused_wide_file(7);
  measure(5000, 7);
  if (!std::getenv("BENCH_SMALL_ONLY")) measure(100000, 3);
  return 0;
}
