// The window's pages against the real back end: each case starts the real
// peers it needs, the test host with the program's own start-up, and one page
// scenario of ui/tests/e2e in Debian's chromium; afterwards it checks what the
// back end did. Each case is a CTest entry of its own, inside a keyring
// session of its own (tests/ui_e2e/tests.cmake), since the host keeps its
// secrets under the program's own keychain service.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "ai/provider.h"
#include "ai/roles.h"
#include "app/identity.h"
#include "approvals/approvals_state.h"
#include "jobs/mailbox_world_for_test.h"
#include "jobs/run_job.h"
#include "jobs/scheduler_state.h"
#include "peers/ai_peer.h"
#include "peers/dovecot_peer.h"
#include "peers/ntfy_peer.h"
#include "peers/smtp_peer.h"
#include "store/data_state.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "ui_e2e/page_scenario.h"
#include "ui_e2e/ui_host.h"

namespace tamsolix::ui_e2e {
namespace {

constexpr auto kScenarioLimit = std::chrono::seconds(150);

// The owner's inbox with one message from a customer that wants an answer,
// dated now (a dry run reads the last two days).
peers::DovecotOptions inbox_with_a_question() {
  char date[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  peers::DovecotOptions options;
  options.inbox["alice"] = {
      "From: Petra Lind <petra@example.com>\r\nTo: Alice Owner <alice@example.com>\r\n"
      "Subject: Price list for May\r\nDate: " + std::string(date) +
      "\r\nMessage-ID: <q1@example.com>\r\n\r\nCould you send me the price list for May?\r\n"};
  return options;
}

// The sort's answer for a batch of one: it needs the owner and wants a reply.
peers::PeerResponse one_needs_a_reply() {
  Json answer = Json::array({{{"id", 1}, {"bucket", "needs_you"}, {"reply", true}, {"reason", "asks"}}});
  return peers::openai_completion("alpha-model", "```json\n" + answer.dump() + "\n```");
}

constexpr std::string_view kDraft = "Thanks, Petra. I will send the May price list tomorrow.";
constexpr std::string_view kEdited = "Dear Petra, the May price list is attached. Alice";

class UiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
  }

  void start_host() {
    host_ = std::make_unique<UiHost>(dir_.path());
    auto started = host_->start();
    ASSERT_TRUE(started) << started.error();
    data_ = host_->states().get<store::DataState>();
    ASSERT_TRUE(data_);
  }

  // Both AI roles on the stand-in, as the AI section leaves them.
  void connect_ai(const peers::AiPeer& ai) {
    auto id = ai::add_ai_connection(*data_, "custom", "stand-in", ai.base_url(), std::nullopt);
    ASSERT_TRUE(id) << id.error();
    for (auto role : {ai::AiRole::kFast, ai::AiRole::kStrong}) {
      auto set = ai::set_role_choice(*data_, role, {*id, "alpha-model"});
      ASSERT_TRUE(set) << set.error();
    }
  }

  void skip_wizard() { ASSERT_TRUE(store::set_setting(*data_, "wizard.done", "1")); }

  void run_page(const std::string& name, const Json& details,
                const std::function<void()>& tick = {}) {
    ScenarioResult r = run_page_scenario(name, host_->url(), details, kScenarioLimit, tick);
    EXPECT_EQ(r.exit_code, 0) << "the page scenario " << name << " failed (its output is above)";
  }

  std::string text(const std::string& sql) {
    auto db = data_->lock_db();
    auto st = db->prepare(sql);
    if (!st) return "error: " + st.error();
    auto row = st->step();
    if (!row || !*row) return "";
    return st->text(0);
  }

  testing::TempDir dir_;
  std::unique_ptr<UiHost> host_;
  std::shared_ptr<store::DataState> data_;
};

// What the host itself carries, on whatever sections the page holds.
TEST_F(UiEndToEnd, TheHostCarriesCallsAndEventsBetweenPageAndBackEnd) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  auto last = std::chrono::steady_clock::now();
  run_page("host_channel",
           {{"version", std::string(app::kVersion)},
            {"dataDir", host_->data_dir().string()},
            {"downloadDir", host_->download_dir().string()}},
           [&] {
             // mcp-ask as the connector's ask callback sends it, until the page heard it.
             if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(300)) return;
             last = std::chrono::steady_clock::now();
             (void)host_->app()->emit("mcp-ask", Json(nullptr));
           });
  EXPECT_EQ(host_->opened_urls(), std::vector<std::string>{"https://example.com/help"});
  int exports = 0;
  std::error_code absent;
  for (const auto& f : std::filesystem::directory_iterator(host_->download_dir(), absent))
    exports += f.path().extension() == ".zip";
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'wizard.done'"), "1");
}

// The owner's mailbox on dovecot, sending through aiosmtpd, and a reply that
// inbox triage drafted over it with the AI stand-in, waiting for the OK.
class WaitingReply : public UiEndToEnd {
 protected:
  void SetUp() override {
    UiEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ai_.script_completion(one_needs_a_reply());
    ai_.script_completion(peers::openai_completion("alpha-model", std::string(kDraft)));
    start_host();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(jobs::add_owner_mailbox(*data_, dovecot_.port(), smtp_.port()));
    connect_ai(ai_);
    skip_wizard();
    auto scheduler = host_->states().get<jobs::SchedulerState>();
    auto approvals = host_->states().get<approvals::ApprovalsState>();
    auto run = jobs::run_job(approvals, scheduler->find_job("inbox-triage"), false);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->status, "ok") << run->error.value_or("");
    ASSERT_EQ(text("SELECT id FROM approvals WHERE status = 'pending'"), "1");
  }

  // The reply went out once, to the customer, as an answer to her message.
  void expect_sent_once(const std::string& decided_via, std::string_view body) {
    auto sent = smtp_.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].envelope["rcpt_tos"], Json::array({"petra@example.com"}));
    EXPECT_NE(sent[0].bytes.find("Subject: Re: Price list for May"), std::string::npos) << sent[0].bytes;
    EXPECT_NE(sent[0].bytes.find("In-Reply-To: <q1@example.com>"), std::string::npos) << sent[0].bytes;
    EXPECT_NE(sent[0].bytes.find(body), std::string::npos) << sent[0].bytes;
    EXPECT_EQ(text("SELECT status || ' ' || decided_via FROM approvals"), "sent " + decided_via);
    EXPECT_EQ(text("SELECT count(*) FROM sent"), "1");
  }

  peers::DovecotPeer dovecot_{inbox_with_a_question()};
  peers::SmtpPeer smtp_;
  peers::AiPeer ai_;
};

TEST_F(WaitingReply, ApprovedInThePageItIsSentOnce) {
  run_page("approve", {{"subject", "Price list for May"},
                       {"to", "petra@example.com"},
                       {"body", std::string(kDraft)},
                       {"edited", std::string(kEdited)}});
  expect_sent_once("app", kEdited);
}

TEST_F(WaitingReply, AnAssistantsAskAllowedInThePageSendsItOnce) {
  run_page("asks", {{"itemId", 1}, {"to", "petra@example.com"}});
  expect_sent_once("mcp", kDraft);
}

TEST_F(UiEndToEnd, AJobIsSwitchedOnAndRunFromTheJobsSection) {
  peers::AiPeer ai;
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_NO_FATAL_FAILURE(connect_ai(ai));
  ASSERT_NO_FATAL_FAILURE(skip_wizard());

  run_page("jobs", {{"jobName", "AI check"}});

  EXPECT_EQ(text("SELECT enabled FROM jobs WHERE id = 'ai-check'"), "1");
  EXPECT_EQ(text("SELECT group_concat(status || ' ' || dry_run) FROM runs WHERE job_id = 'ai-check'"),
            "ok 0");
  // The check's one call; the AI section's model lists aside.
  int completions = 0;
  for (const auto& r : ai.requests()) completions += r.method == "POST";
  EXPECT_EQ(completions, 1);
}

TEST_F(UiEndToEnd, TheWizardLeadsFromAnEmptyDataFolderToInboxTriageSwitchedOn) {
  peers::DovecotPeer dovecot(inbox_with_a_question());
  peers::SmtpPeer smtp;
  peers::NtfyPeer ntfy;
  peers::AiPeer ai;
  // The AI step's test call, then the dry run's sort and its draft; the
  // model lists the AI section asks for keep their default answer.
  ai.script_completion(peers::openai_completion("alpha-model", "ready"));
  ai.script_completion(one_needs_a_reply());
  ai.script_completion(peers::openai_completion("alpha-model", std::string(kDraft)));
  ASSERT_NO_FATAL_FAILURE(start_host());

  run_page("wizard", {{"aiUrl", ai.base_url()},
                      {"email", "alice@example.com"},
                      {"password", "alicepw"},
                      {"user", "alice"},
                      {"imapPort", dovecot.port()},
                      {"smtpPort", smtp.port()},
                      {"ntfyUrl", ntfy.base_url()},
                      {"draftTo", "petra@example.com"},
                      {"draftSubject", "Price list for May"},
                      {"draftBody", std::string(kDraft)}});

  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'wizard.done'"), "1");
  EXPECT_EQ(text("SELECT enabled FROM jobs WHERE id = 'inbox-triage'"), "1");
  EXPECT_EQ(text("SELECT group_concat(status || ' ' || dry_run) FROM runs WHERE job_id = 'inbox-triage'"),
            "ok 1");
  EXPECT_EQ(text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM connections ORDER BY id)"),
            "ai,mail,ntfy");
  // A dry run sends nothing, moves nothing and marks nothing read.
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(dovecot.doveadm("search -u alice mailbox INBOX SEEN"), "");
  EXPECT_EQ(ai.scripted_left(), 0u);
  // The test push from the phone section.
  ASSERT_FALSE(ntfy.pushes().empty());
  EXPECT_EQ(ntfy.pushes().back().message, "Test: pushes from Tamsolix arrive here.");
}

TEST_F(UiEndToEnd, AnImportedCsvFileShowsItsOverdueInvoicesAndTotals) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_NO_FATAL_FAILURE(skip_wizard());
  // Due dates counted from today on this computer, as the overview counts them.
  auto day = [](int offset) {
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(offset) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return std::string(out);
  };
  std::filesystem::path csv = dir_ / "open-invoices.csv";
  std::ofstream(csv) << "Invoice,Customer,Email,Amount,Currency,Due\n"
                     << "INV-1,Anna Berg,anna@example.com,100.00,EUR," << day(-10) << "\n"
                     << "INV-2,Bo Ek,bo@example.com,20.00,USD," << day(-3) << "\n"
                     << "INV-3,Carl Dahl,carl@example.com,50.00,EUR," << day(-5) << "\n"
                     << "INV-4,Dana Falk,dana@example.com,999.00,EUR," << day(5) << "\n";

  run_page("invoices", {{"csv", csv.string()}, {"fileName", "open-invoices.csv"}});

  EXPECT_EQ(text("SELECT group_concat(number || ' ' || amount_minor || ' ' || currency, ', ') "
                 "FROM (SELECT * FROM invoices ORDER BY number)"),
            "INV-1 10000 EUR, INV-2 2000 USD, INV-3 5000 EUR, INV-4 99900 EUR");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'job.invoice-chasing.stages'"), "5,12,30");
}

}  // namespace
}  // namespace tamsolix::ui_e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // The program's background tasks (scheduler, update check) run until the
  // process ends and nothing waits for them, as in the program itself; static
  // destructors must not run beneath them.
  _exit(status);
}
