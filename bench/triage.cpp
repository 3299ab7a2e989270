// Times one dry run of the inbox triage over 60 new messages in a private
// dovecot, with an AI stand-in that answers at once, against the floor of
// that work: one session of our IMAP client that signs in and fetches the
// same 60 messages whole with one UID FETCH. Prints both medians and their
// ratio. The run reads each message, sorts it, asks the AI in batches and
// records its items.
//
// The mail is a working day's: 30 letters from people (a few kilobytes of
// text each, some with an HTML part) and 30 newsletters.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ai/provider.h"
#include "ai/roles.h"
#include "approvals/approvals_state.h"
#include "jobs/builtin/inbox_triage/inbox_reading.h"
#include "jobs/run_job.h"
#include "jobs/scheduler_state.h"
#include "jobs/setup.h"
#include "mail/imap/imap_connect.h"
#include "mail/mail_config.h"
#include "peers/ai_peer.h"
#include "peers/dovecot_peer.h"
#include "store/connections.h"
#include "median_reporter.h"
#include "support/test_support.h"

namespace {

using namespace tamsolix;

// Shared by the mailbox, the UID list and both success checks. It is even, so message() splits it
// into equal halves: 30 newsletters and 30 letters.
constexpr int kMessages = 60;

// Twelve CRLF-ended lines of filler that name the letter, so no two bodies are equal. For i = 1
// this gives 1,166 bytes.
std::string paragraph(int i) {
  std::string p;
  for (int k = 0; k < 12; ++k) {
    p += "This is line " + std::to_string(k) + " of letter " + std::to_string(i) +
         ", about the order, the delivery date and the invoice we talked about.\r\n";
  }
  return p;
}

// The number's parity picks the kind: message 2 is a newsletter with list headers and an HTML
// body, message 1 a letter with a plain and an HTML part and a quoted earlier mail. The number
// also goes into the Message-ID, which keeps the IDs distinct.
std::string message(int i) {
  std::string n = std::to_string(i);
  if (i % 2 == 0) {
    return "From: Shop News <news@shop.example>\r\nTo: alice@example.com\r\nSubject: Weekly deals " +
           n + "\r\nMessage-ID: <news" + n +
           "@shop.example>\r\nList-Id: <deals.shop.example>\r\nList-Unsubscribe: "
           "<mailto:u@shop.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
           "charset=utf-8\r\n\r\n<html><body><h1>Deals</h1><p>" +
           paragraph(i) + "</p><p>Unsubscribe here.</p></body></html>\r\n";
  }
  return "From: Customer " + n + " <c" + n + "@example.com>\r\nTo: alice@example.com\r\n"
         "Subject: Question about order " + n + "\r\nDate: Tue, 5 Mar 2024 09:15:00 +0100\r\n"
         "Message-ID: <c" + n + "@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Alice,\r\n\r\n" + paragraph(i) +
         "\r\nThanks, C.\r\n\r\nOn Mon, 4 Mar 2024, Alice wrote:\r\n> earlier text\r\n--b\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hello Alice,</p>\r\n--b--\r\n";
}

// Members are destroyed in reverse order, so the job state and the database handle are released
// before the two peers, and the directory goes last.
struct World {
  testing::TempDir dir;
  std::unique_ptr<peers::DovecotPeer> dovecot;
  std::unique_ptr<peers::AiPeer> ai;
  std::shared_ptr<store::DataState> data;
  std::shared_ptr<approvals::ApprovalsState> approvals;
  std::shared_ptr<jobs::SchedulerState> state;
  // Lets the raw fetch sign in directly, without reading the stored connection.
  mail::MailAccount account;
};

// For set-up only: it ends the whole process, whereas a failure inside a timed loop goes through
// SkipWithError.
template <class R>
void must(const R& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench_triage: %s failed\n", what);
    std::exit(1);
  }
}

// Built on the first call and then shared by both benchmarks and all their repetitions. Each
// benchmark calls it ahead of its timed loop, so starting the peers and filling the database is
// not measured.
World& world() {
  static std::unique_ptr<World> w = [] {
    auto w = std::make_unique<World>();
    peers::DovecotOptions options;
    for (int i = 1; i <= kMessages; ++i) options.inbox["alice"].push_back(message(i));
    w->dovecot = std::make_unique<peers::DovecotPeer>(options);
    peers::AiPeerOptions ai_options;
    ai_options.text = "[]";  // every personal letter gets the fallback: needs you, no draft
    w->ai = std::make_unique<peers::AiPeer>(ai_options);

    w->data = testing::open_test_data(w->dir.path(), std::make_shared<testing::MemorySecretStore>());
    w->approvals = std::make_shared<approvals::ApprovalsState>(
        w->data, std::map<std::string, std::string, std::less<>>{});
    auto definitions = jobs::load_builtin_jobs();
    must(definitions, "the built-in jobs");
    w->state = jobs::new_scheduler_state(w->approvals, *definitions);

    mail::MailConfig c;
    c.preset = "other";
    c.email = "alice@example.com";
    c.username = "alice";
    c.imap = {"127.0.0.1", w->dovecot->port(), mail::Security::kPlain};
    c.smtp = c.imap;
    must(store::add_connection(*w->data, "mail", c.email, mail::write_mail_config(c),
                               std::string("alicepw")),
         "the mailbox");
    auto ai_id = ai::add_ai_connection(*w->data, "custom", "stand-in", w->ai->base_url(),
                                       std::nullopt);
    must(ai_id, "the AI connection");
    must(ai::set_role_choice(*w->data, ai::AiRole::kFast, {*ai_id, "m"}), "the fast role");
    must(ai::set_role_choice(*w->data, ai::AiRole::kStrong, {*ai_id, "m"}), "the strong role");
    w->account.config = c;
    w->account.secret = "alicepw";
    return w;
  }();
  return *w;
}

// Each iteration must again record all 60 items. If an earlier dry run had used up messages, the
// count would fall and the benchmark would stop with an error instead of timing a smaller job.
void BM_TriageDryRun(benchmark::State& s) {
  World& w = world();
  auto definition = w.state->find_job("inbox-triage");
  for (auto _ : s) {
    auto record = jobs::run_job(w.approvals, definition, /*dry_run=*/true);
    if (!record || record->status != "ok" || record->items != kMessages) {
      s.SkipWithError(record ? record->error.value_or("unexpected items").c_str()
                             : record.error().c_str());
      return;
    }
  }
}

// The timed part covers connecting, signing in, opening the mailbox, the fetch and the logout.
void BM_RawFetch(benchmark::State& s) {
  World& w = world();
  std::vector<std::uint32_t> uids;
  // Relies on the new mailbox having numbered its messages 1 to 60; other UIDs would make the size
  // check below fail.
  for (int i = 1; i <= kMessages; ++i) uids.push_back(static_cast<std::uint32_t>(i));
  std::string set = jobs::triage::uid_list(uids);
  for (auto _ : s) {
    auto session = mail::imap::open_imap_session(w.account);
    if (!session) {
      s.SkipWithError("sign-in failed");
      return;
    }
    // EXAMINE opens the mailbox read-only and BODY.PEEK leaves the Seen flag unset, so the
    // repetitions and the dry run meet an unchanged mailbox.
    auto status = (*session)->examine("INBOX");
    auto fetched = (*session)->uid_fetch(set, "(UID BODY.PEEK[])");
    (void)(*session)->logout();
    if (!status || !fetched || fetched->size() != kMessages) {
      s.SkipWithError("the fetch failed");
      return;
    }
  }
}

// Both benchmarks use milliseconds, because main prints the reported medians as such and divides
// one by the other.
BENCHMARK(BM_RawFetch)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_TriageDryRun)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double fetch = reporter.times["BM_RawFetch"];
  double run = reporter.times["BM_TriageDryRun"];
  // A benchmark that failed or was filtered out on the command line has no median, and the map
  // lookup then gives 0. Testing both avoids a division by zero and a meaningless ratio.
  if (fetch > 0 && run > 0) {
    std::printf("raw UID FETCH of %d messages in one session (median): %.1f ms\n", kMessages,
                fetch);
    std::printf("inbox-triage dry run over the same %d messages (median): %.1f ms\n", kMessages,
                run);
    std::printf("ratio (dry run / raw fetch): %.2f\n", run / fetch);
  }
  benchmark::Shutdown();
  return 0;
}
