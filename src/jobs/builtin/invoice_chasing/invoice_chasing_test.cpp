#include "jobs/builtin/invoice_chasing/invoice_chasing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "ai/roles.h"
#include "approvals/approval_store.h"
#include "approvals/decide.h"
#include "invoices/csv_import.h"
#include "invoices/invoice.h"
#include "invoices/settled_reminder.h"
#include "invoices/stripe.h"
#include "invoices/stripe_connect.h"
#include "jobs/ai_world_for_test.h"
#include "jobs/mailbox_world_for_test.h"
#include "jobs/run_job.h"
#include "jobs/setup.h"
#include "mail/email_sender.h"
#include "mail/mail_config.h"
#include "notify/telegram/poll_loop.h"
#include "peers/dovecot_peer.h"
#include "peers/smtp_peer.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

using namespace std::chrono;

constexpr char kStripeKey[] = "rk_test_51ChasingStandin000000";
// As long as Stripe's real ids are.
constexpr char kStripeId[] = "in_1PqRsTuVwXyZ0123456789Ab";
const invoices::Date kToday = 2024y / June / 1d;

// A draft that passes every check.
constexpr char kGoodDraft[] =
    "Hi,\n\nInvoice [INVOICE] for [AMOUNT] was due on [DUE DATE]. Could you have a look?\n\n"
    "Thanks,\nAlice";

peers::AiPeerOptions drafting() {
  peers::AiPeerOptions options;
  options.text = kGoodDraft;
  return options;
}

// Day-month-year, as the owner's CSV files write it.
std::string days_ago(int n) {
  invoices::Date d{sys_days(kToday) - days(n)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%04d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
  return buf;
}

struct CsvRow {
  std::string number;
  int days_overdue;
  std::string email = "";
  std::string paid = "no";
  std::string amount = "100,00";
};

std::string csv_file(const std::vector<CsvRow>& rows) {
  std::string out = "Invoice,Customer,Email,Amount,Due,Paid\n";
  for (const auto& r : rows) {
    std::string email = r.email.empty()  ? "c" + r.number + "@example.com"
                        : r.email == "-" ? ""
                                         : r.email;
    out += r.number + ",Cora Buyer," + email + ",\"" + r.amount + "\"," + days_ago(r.days_overdue) +
           "," + r.paid + "\n";
  }
  return out;
}

class InvoiceChasingRun : public AiJobWorld {
 protected:
  void SetUp() override {
    AiJobWorld::SetUp();
    auto definitions = load_builtin_jobs();
    ASSERT_TRUE(definitions) << definitions.error();
    definitions_ = *definitions;
    state_ = new_scheduler_state(approvals_, definitions_);
    invoices::register_settled_reminder_check(*approvals_);
    invoices::set_overdue_today_for_testing(kToday);
  }
  void TearDown() override {
    invoices::set_overdue_today_for_testing(std::nullopt);
    invoices::set_stripe_page_timeout_for_testing(milliseconds(0));
  }

  void connect(const peers::DovecotPeer& dovecot, const peers::AiPeer& ai,
               std::uint16_t smtp_port = 0) {
    auto id = add_owner_mailbox(*data_, dovecot.port(), smtp_port);
    ASSERT_TRUE(id) << id.error();
    std::int64_t ai_id = connect_peer(ai);
    auto strong = ai::set_role_choice(*data_, ai::AiRole::kStrong, {ai_id, "strong-model"});
    ASSERT_TRUE(strong) << strong.error();
  }

  void connect_stripe(peers::StripePeer& stripe) {
    stripe.accept_key(kStripeKey);
    ASSERT_TRUE(store::set_setting(*data_, invoices::kStripeBaseSetting, stripe.base_url()));
    auto connected = invoices::stripe_connect(*data_, kStripeKey);
    ASSERT_TRUE(connected) << connected.error();
  }

  void import(const std::vector<CsvRow>& rows) {
    invoices::Mapping m;
    m.number = 0, m.customer = 1, m.email = 2, m.amount = 3, m.due = 4, m.paid = 5;
    auto done = invoices::invoices_csv_import(*data_, csv_file(rows), m);
    ASSERT_TRUE(done) << done.error();
  }

  RunRecord run_once(bool dry_run = false) {
    auto record = run_job(approvals_, state_->find_job("invoice-chasing"), dry_run);
    EXPECT_TRUE(record) << record.error();
    return record.value_or(RunRecord{});
  }

  Json job_state() {
    return Json::parse(text("SELECT state_json FROM jobs WHERE id = 'invoice-chasing'"));
  }

  std::vector<Json> items(std::int64_t run_id, const std::string& kind) {
    std::vector<Json> out;
    auto db = data_->lock_db();
    auto st =
        db->prepare("SELECT data_json FROM items WHERE run_id = ?1 AND kind = ?2 ORDER BY id");
    st->bind_all(run_id, kind);
    while (*st->step()) out.push_back(Json::parse(st->text(0)));
    return out;
  }

  std::vector<approvals::ApprovalItem> proposals(std::optional<std::string> status = {}) {
    auto listed = approvals::list_approvals(*data_, status, std::string("invoice-chasing"));
    EXPECT_TRUE(listed) << listed.error();
    auto out = listed.value_or(std::vector<approvals::ApprovalItem>{});
    std::reverse(out.begin(), out.end());  // oldest first
    return out;
  }

  // A pending reminder a past real run proposed.
  void add_pending(const std::string& stage_key) {
    exec(
        "INSERT INTO approvals (job_id, kind, to_addr, subject, body, status, dry_run, stage_key) "
        "VALUES ('invoice-chasing', 'email', 'x@example.com', 's', 'b', 'pending', 0, '" +
        stage_key + "')");
  }

  std::string log_lines() {
    return text("SELECT ifnull(group_concat(level || ' ' || message, '\n'), '') FROM log");
  }

  std::vector<JobDefinitionHandle> definitions_;
  std::shared_ptr<SchedulerState> state_;
};

TEST_F(InvoiceChasingRun, TenOfTwelveNowTheOtherTwoNextAndNoStageTwice) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  std::vector<CsvRow> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back({"N" + std::to_string(i), 3 + i});
  import(rows);

  RunRecord first = run_once();
  EXPECT_EQ(first.status, "ok") << first.error.value_or("");
  EXPECT_EQ(first.summary, "12 overdue, 10 reminders drafted");
  auto first_items = items(first.id, "invoice");
  ASSERT_EQ(first_items.size(), 12u);
  // Most overdue first: N12 down to N3 drafted, N2 and N1 not yet.
  EXPECT_EQ(first_items[0].dump(),
            R"({"number":"N12","customer":"Cora Buyer","amount":"€100.00","daysOverdue":15,)"
            R"("action":"drafted","stage":"friendly"})");
  EXPECT_EQ(first_items[10]["number"], "N2");
  EXPECT_EQ(first_items[10]["action"], "not-yet");
  EXPECT_EQ(first_items[11]["action"], "not-yet");
  auto drafted = proposals();
  ASSERT_EQ(drafted.size(), 10u);
  EXPECT_EQ(drafted[0].to_addr, "cN12@example.com");
  EXPECT_EQ(drafted[0].subject, "Reminder: invoice N12");
  EXPECT_EQ(drafted[0].stage_key, "invoice:csv:N12:stage:1");
  EXPECT_EQ(drafted[0].body,
            "Hi,\n\nInvoice N12 for €100.00 was due on 17 May 2024. Could you have a look?\n\n"
            "Thanks,\nAlice");
  // The AI saw neither the number nor the amount nor the date nor the address.
  for (const auto& r : ai.requests()) {
    for (const char* fact : {"N12", "100.00", "100,00", "May", "2024", "@example.com"})
      EXPECT_EQ(r.body.find(fact), std::string::npos) << fact;
  }
  EXPECT_EQ(job_state()["chased"].size(), 10u);

  RunRecord second = run_once();
  EXPECT_EQ(second.summary, "12 overdue, 2 reminders drafted");
  auto second_items = items(second.id, "invoice");
  ASSERT_EQ(second_items.size(), 12u);
  EXPECT_EQ(second_items[0]["action"], "waiting");
  EXPECT_EQ(second_items[10]["action"], "drafted");
  EXPECT_EQ(job_state()["chased"].size(), 12u);

  RunRecord third = run_once();
  EXPECT_EQ(third.summary, "12 overdue, 0 reminders drafted");
  std::set<std::string> keys;
  for (const auto& p : proposals()) EXPECT_TRUE(keys.insert(*p.stage_key).second) << *p.stage_key;
  EXPECT_EQ(keys.size(), 12u);
}

TEST_F(InvoiceChasingRun, PaidInvoiceLosesItsPendingReminderOnARealRunOnly) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{"A-1", 5}, { "B-2", 5 }});
  RunRecord first = run_once();
  EXPECT_EQ(first.summary, "2 overdue, 2 reminders drafted");

  import({{"A-1", 5, "", "yes"}, { "B-2", 5 }});
  RunRecord dry = run_once(true);
  EXPECT_EQ(dry.status, "ok") << dry.error.value_or("");
  EXPECT_EQ(proposals("pending").size(), 2u);

  RunRecord real = run_once();
  EXPECT_EQ(real.summary,
            "1 overdue, 0 reminders drafted, 1 paid since chasing, 1 withdrawn (paid)");
  auto pending = proposals("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].stage_key, "invoice:csv:B-2:stage:1");
  auto rejected = proposals("rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].decided_via, "tamsolix");
  EXPECT_EQ(job_state()["chased"], Json::parse(R"(["invoice:csv:B-2"])"));
  auto digest = items(real.id, "digest");
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0]["text"],
            "1 overdue invoice:\n  €100.00 in EUR (1)\n\n⏳ 1 earlier reminder still wait for "
            "you.\n\n✅ 1 chased invoice paid since.");
}

TEST_F(InvoiceChasingRun, StripeFailingKeepsItsRemindersAndChasedKeys) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  peers::StripePeer stripe;
  connect(dovecot, ai);
  connect_stripe(stripe);
  import({{"A-1", 1, "-"}, { "Z", 5, "", "yes" }});
  add_pending("invoice:stripe:in_7:stage:1");
  exec(
      "UPDATE jobs SET state_json = '{\"chased\":[\"invoice:stripe:in_7\",\"invoice:csv:Z\"]}' "
      "WHERE id = 'invoice-chasing'");
  stripe.script(peers::PeerResponse{500, {}, R"({"error":{"type":"api_error","message":"down"}})"});

  RunRecord run = run_once();
  EXPECT_EQ(run.status, "ok") << run.error.value_or("");
  EXPECT_EQ(run.summary, "1 overdue, 0 reminders drafted, 1 paid since chasing");
  EXPECT_EQ(proposals("pending").size(), 1u);
  EXPECT_EQ(job_state()["chased"], Json::parse(R"(["invoice:stripe:in_7"])"));
  EXPECT_NE(log_lines().find("warn Stripe could not be read: Stripe answered HTTP 500"),
            std::string::npos)
      << log_lines();
  auto digest = items(run.id, "digest");
  ASSERT_EQ(digest.size(), 1u);
  std::string text = digest[0]["text"];
  EXPECT_TRUE(
      text.starts_with("1 overdue invoice:\n  €100.00 in EUR (1)\n\n⚠️ 1 overdue "
                       "invoice without an email address.\n\n✅ 1 chased invoice paid "
                       "since.\n\n⚠️ Stripe could not be read (Stripe answered HTTP 500"))
      << text;
  EXPECT_TRUE(text.ends_with("); only imported invoices were checked.")) << text;
}

// Stripe holds more open invoices than one listing reads: an invoice missing
// from the list may still be open, so its reminder stays and it stays chased.
TEST_F(InvoiceChasingRun, StripeListCutAtThePageCapWithdrawsNothing) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  peers::StripePeer stripe;
  connect(dovecot, ai);
  connect_stripe(stripe);
  stripe.add_customer("cus_1", {{"name", "Big Buyer"}});  // no address: no items, no AI
  stripe.add_open_invoices(invoices::kStripeMaxPages * invoices::kStripePageSize + 1, 100);
  add_pending("invoice:stripe:in_7:stage:1");
  exec(
      "UPDATE jobs SET state_json = '{\"chased\":[\"invoice:stripe:in_7\"]}' "
      "WHERE id = 'invoice-chasing'");

  RunRecord run = run_once();
  EXPECT_EQ(run.status, "ok") << run.error.value_or("");
  EXPECT_EQ(run.summary, "2000 overdue, 0 reminders drafted");
  EXPECT_EQ(proposals("pending").size(), 1u);
  EXPECT_EQ(job_state()["chased"], Json::parse(R"(["invoice:stripe:in_7"])"));
  EXPECT_NE(log_lines().find("the list was cut"), std::string::npos) << log_lines();
}

// The owner clears the imported invoices and brings them back: nothing was
// paid, and the customer's first mail stays the friendly one.
TEST_F(InvoiceChasingRun, AClearedInvoiceIsNotPaidAndStartsOverWhenItReturns) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{"A-1", 5}, { "B-2", 5 }});
  EXPECT_EQ(run_once().summary, "2 overdue, 2 reminders drafted");

  ASSERT_TRUE(invoices::invoices_csv_clear(*data_));
  import({{ "B-2", 5 }});
  RunRecord cleared = run_once();
  EXPECT_EQ(cleared.summary, "1 overdue, 0 reminders drafted, 1 withdrawn (no longer overdue)");
  auto digest = items(cleared.id, "digest");
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0]["text"].get<std::string>().find("paid"), std::string::npos) << digest[0];
  EXPECT_EQ(job_state()["chased"], Json::parse(R"(["invoice:csv:B-2"])"));

  import({{"A-1", 5}, { "B-2", 5 }});
  RunRecord back = run_once();
  EXPECT_EQ(back.summary, "2 overdue, 1 reminder drafted");
  auto rows = items(back.id, "invoice");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["number"], "A-1");
  EXPECT_EQ(rows[0]["action"], "drafted");
  EXPECT_EQ(rows[0]["stage"], "friendly");
  EXPECT_EQ(proposals("pending").back().subject, "Reminder: invoice A-1");
}

// Without a Stripe account its pending reminders are withdrawn and counted
// apart; its chased keys leave without being called paid. Dry-run items are
// never touched by the withdrawal.
TEST_F(InvoiceChasingRun, StripeDisconnectedAndDryRunItemsInTheWithdrawal) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{"A-1", 1, "-"}, { "P-9", 5, "", "yes" }});
  add_pending("invoice:stripe:in_7:stage:1");
  exec(
      "INSERT INTO approvals (job_id, kind, to_addr, subject, body, status, dry_run, stage_key) "
      "VALUES ('invoice-chasing', 'email', 'x@example.com', 's', 'b', 'pending', 1, "
      "'invoice:csv:P-9:stage:1')");
  exec(
      "UPDATE jobs SET state_json = '{\"chased\":[\"invoice:stripe:in_7\"]}' "
      "WHERE id = 'invoice-chasing'");

  RunRecord run = run_once();
  EXPECT_EQ(run.status, "ok") << run.error.value_or("");
  EXPECT_EQ(run.summary, "1 overdue, 0 reminders drafted, 1 withdrawn (Stripe disconnected)");
  auto pending = proposals("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].dry_run);
  EXPECT_EQ(job_state()["chased"], Json::array());
}

// Equal days overdue: the imported invoice comes before Stripe's.
TEST_F(InvoiceChasingRun, CsvComesBeforeStripeOnATie) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  peers::StripePeer stripe;
  connect(dovecot, ai);
  connect_stripe(stripe);
  std::int64_t due =
      duration_cast<seconds>((sys_days(kToday) - days(10) + hours(12)).time_since_epoch()).count();
  stripe.add_invoice(Json{{"id", "in_tie"},
                          {"number", "S-10"},
                          {"status", "open"},
                          {"currency", "eur"},
                          {"amount_remaining", 5000},
                          {"due_date", due},
                          {"customer_email", "s@example.com"}});
  import({{ "C-10", 10 }});

  RunRecord run = run_once();
  EXPECT_EQ(run.status, "ok") << run.error.value_or("");
  auto rows = items(run.id, "invoice");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["number"], "C-10");
  EXPECT_EQ(rows[1]["number"], "S-10");
  EXPECT_EQ(rows[1]["daysOverdue"], 10);
}

// Approved between two runs, after an import or Stripe itself changed the
// invoice: the reminder goes out only while the invoice is still overdue,
// owes what the reminder names and has the address it goes to; otherwise it
// is withdrawn with a sentence. A Stripe invoice is asked for at that moment,
// once, with the database free; when Stripe cannot be asked the reminder
// waits, back in pending with the reason.
TEST_F(InvoiceChasingRun, AReminderOfAChangedInvoiceIsWithdrawnWhenApproved) {
  enum class Outcome { kSent, kWithdrawn, kPending };
  struct Case {
    std::string_view name;
    std::function<void()> change;
    std::string error;  // the answer of the approval, and the item's error
    Outcome outcome = Outcome::kWithdrawn;
    bool stripe = false;  // the reminder of Stripe's S-1, else of the imported A-1
    bool drafted_before_the_amount_was_kept = false;
  };
  peers::DovecotPeer dovecot;
  peers::SmtpPeer smtp;
  peers::AiPeer ai(drafting());
  peers::StripePeer stripe;
  const std::int64_t stripe_due =
      duration_cast<seconds>((sys_days(kToday) - days(6) + hours(12)).time_since_epoch()).count();
  const peers::PeerResponse unrecognized_url = peers::StripePeer::error(
      404, "invalid_request_error",
      "Unrecognized request URL (GET: /v1/invoices/" + std::string(kStripeId) +
          "). Please see https://stripe.com/docs or we can help at https://support.stripe.com/.");
  Case cases[] = {
      {"marked paid",
       [&] {
         import({{ "A-1", 5, "", "yes" }});
       },
       "Not sent: invoice A-1 is marked paid in your imported invoices, so its reminder was "
       "withdrawn."},
      {"cleared", [&] { ASSERT_TRUE(invoices::invoices_csv_clear(*data_)); },
       "Not sent: invoice A-1 is no longer among your imported invoices, so its reminder was "
       "withdrawn."},
      {"owes nothing, still open",
       [&] {
         import({{ "A-1", 5, "", "no", "0,00" }});
       },
       "Not sent: invoice A-1 owes nothing in your imported invoices any more (its amount is now "
       "€0.00), so its reminder was withdrawn."},
      {"a credit now",
       [&] {
         import({{ "A-1", 5, "", "no", "(20,00)" }});
       },
       "Not sent: invoice A-1 owes nothing in your imported invoices any more (its amount is now "
       "-€20.00), so its reminder was withdrawn."},
      {"due 30 days ahead",
       [&] {
         import({{ "A-1", -30 }});
       },
       "Not sent: invoice A-1 is no longer overdue in your imported invoices, so its reminder "
       "was withdrawn."},
      {"part paid",
       [&] {
         import({{ "A-1", 5, "", "no", "40,00" }});
       },
       "Not sent: invoice A-1 changed in your imported invoices and its amount is now €40.00, so "
       "its reminder was withdrawn; the next run drafts a new one."},
      {"part paid, drafted before the amount was kept",
       [&] {
         import({{ "A-1", 5, "", "no", "40,00" }});
       },
       "Not sent: invoice A-1 changed in your imported invoices and its amount is now €40.00, so "
       "its reminder was withdrawn; the next run drafts a new one.",
       Outcome::kWithdrawn, false, true},
      {"a corrected address",
       [&] {
         import({{ "A-1", 5, "ap@example.com" }});
       },
       "Not sent: invoice A-1 changed in your imported invoices and its e-mail address is now "
       "ap@example.com, so its reminder was withdrawn; the next run drafts a new one."},
      {"the address cell now empty",
       [&] {
         import({{ "A-1", 5, "-" }});
       },
       "Not sent: invoice A-1 has no valid e-mail address in your imported invoices any more, so "
       "its reminder was withdrawn."},
      {"the address cell now no address: a problem row that stays open",
       [&] {
         import({{"A-1", 5, "ap(at)example.com"}, { "B-2", 9 }});
       },
       "Not sent: invoice A-1 has no valid e-mail address in your imported invoices any more, so "
       "its reminder was withdrawn."},
      {"Stripe: paid by itself",
       [&] {
         stripe.update_invoice(kStripeId, {{"status", "paid"}, {"amount_remaining", 0}});
       },
       "Not sent: invoice S-1 is marked paid in Stripe, so its reminder was withdrawn.",
       Outcome::kWithdrawn, true},
      {"Stripe: part paid",
       [&] {
         stripe.update_invoice(kStripeId, {{"amount_remaining", 4000}});
       },
       "Not sent: invoice S-1 changed in Stripe and its amount is now €40.00, so its reminder was "
       "withdrawn; the next run drafts a new one.",
       Outcome::kWithdrawn, true},
      {"Stripe: voided",
       [&] {
         stripe.update_invoice(kStripeId, {{"status", "void"}});
       },
       "Not sent: invoice S-1 is no longer open in Stripe (its status is now void), so its "
       "reminder was withdrawn.",
       Outcome::kWithdrawn, true},
      {"Stripe: gone from the account", [&] { stripe.clear_invoices(); },
       "Not sent: invoice S-1 is no longer in your Stripe account, so its reminder was "
       "withdrawn.",
       Outcome::kWithdrawn, true},
      {"Stripe: a corrected address",
       [&] {
         stripe.update_invoice(kStripeId, {{"customer_email", "ap@example.com"}});
       },
       "Not sent: invoice S-1 changed in Stripe and its e-mail address is now ap@example.com, so "
       "its reminder was withdrawn; the next run drafts a new one.",
       Outcome::kWithdrawn, true},
      // Cut as the number is, so that the phone still shows what comes next.
      {"Stripe: a corrected address of 74 characters",
       [&] {
         stripe.update_invoice(
             kStripeId,
             {{"customer_email",
               "accounts.payable.department.for.invoices@subsidiary-holdings.example.co.uk"}});
       },
       "Not sent: invoice S-1 changed in Stripe and its e-mail address is now "
       "accounts.payable.department.for.invoices@subsidiary-hold…, so its reminder was "
       "withdrawn; the next run drafts a new one.",
       Outcome::kWithdrawn, true},
      {"Stripe cannot be reached: back to pending, never sent unchecked",
       [&] {
         peers::PeerResponse dropped;
         dropped.drop = true;
         stripe.script(dropped);
       },
       "Not sent: invoice S-1 could not be checked with Stripe (could not reach Stripe). "
       "Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      {"Stripe fails: back to pending, never taken for gone",
       [&] {
         stripe.script(peers::StripePeer::error(500, "api_error", "An unknown error occurred"));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe answered HTTP 500: An "
       "unknown error occurred). Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      {"Stripe is unavailable: back to pending",
       [&] {
         stripe.script(peers::PeerResponse{503, {}, "<html>Service Unavailable</html>"});
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe answered HTTP 503 "
       "without saying why). Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      {"Stripe asks to slow down: back to pending",
       [&] {
         stripe.script(peers::StripePeer::error(429, "rate_limit_error",
                                                "Too many requests hit the API too quickly."));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe asked Tamsolix to slow "
       "down). Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      {"Stripe does not answer in time: back to pending",
       [&] {
         invoices::set_stripe_page_timeout_for_testing(milliseconds(300));
         peers::PeerResponse stalled = peers::PeerResponse::json(200, "{}");
         stalled.delay = minutes(10);  // until the stand-in stops
         stripe.script(stalled);
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe did not answer in time). "
       "Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      // Only Stripe's "resource_missing" means gone: a wrong base address
      // answers 404 too, with Stripe's own long text, which is cut so that
      // the phone still shows what to do.
      {"a 404 that is not about the invoice: back to pending",
       [&] { stripe.script(unrecognized_url); },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe answered HTTP 404: "
       "Unrecognized request URL (GET: /v1/invoices/in_1PqRsTuVwXyZ0…). Approve it again once "
       "Stripe can be reached.",
       Outcome::kPending, true},
      {"a 404 that is not about the invoice, drafted before the number was kept",
       [&] { stripe.script(unrecognized_url); },
       "Not sent: invoice in_1PqRsTuVwXyZ0123456789Ab could not be checked with Stripe (Stripe "
       "answered HTTP 404: Unrecognized request URL (GET: /v1/i…). Approve it again once "
       "Stripe can be reached.",
       Outcome::kPending, true, true},
      // Short enough that the phone, which shows 190 characters, keeps what to do.
      {"Stripe refuses the key: back to pending",
       [&] {
         stripe.script(peers::StripePeer::error(401, "invalid_request_error",
                                                "Invalid API Key provided: rk_test_****0000",
                                                "api_key_invalid"));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe refused the key). Approve "
       "it again once Stripe can be reached.",
       Outcome::kPending, true},
      {"Stripe refuses the key, drafted before the number was kept: named by Stripe's id",
       [&] {
         stripe.script(peers::StripePeer::error(401, "invalid_request_error",
                                                "Invalid API Key provided: rk_test_****0000",
                                                "api_key_invalid"));
       },
       "Not sent: invoice " + std::string(kStripeId) +
           " could not be checked with Stripe (Stripe refused the key). Approve it again once "
           "Stripe can be reached.",
       Outcome::kPending, true, true},
      {"the key may no longer read invoices: back to pending",
       [&] {
         stripe.script(peers::StripePeer::error(
             403, "invalid_request_error",
             "The provided key 'rk_test_****0000' does not have the required permissions for this "
             "endpoint on account 'acct_standin'."));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (the key may not read invoices). "
       "Approve it again once Stripe can be reached.",
       Outcome::kPending, true},
      // What must still go out.
      {"unchanged", [] {}, "", Outcome::kSent},
      {"only another invoice changed",
       [&] {
         import({{"A-1", 5}, { "B-2", 9, "", "no", "5,00" }});
       },
       "", Outcome::kSent},
      {"due date moved, still overdue", [&] { import(
                                                  {{ "A-1",
                                                     8 }}); }, "", Outcome::kSent},
      {"unchanged, drafted before the amount was kept", [] {}, "", Outcome::kSent, false, true},
      {"Stripe: unchanged, asked while the database is free",
       [&] {
         // Were the database locked while Stripe is asked, this would wait
         // until the request ran out of time.
         stripe.on_request([&] { auto db = data_->lock_db(); });
       },
       "", Outcome::kSent, true},
  };
  connect(dovecot, ai, smtp.port());
  connect_stripe(stripe);
  approvals_->register_sender("email", std::make_shared<mail::EmailSender>(data_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sent");
    exec("DELETE FROM approvals");
    exec("DELETE FROM invoices");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'invoice-chasing'");
    stripe.reset();
    invoices::set_stripe_page_timeout_for_testing(milliseconds(0));
    if (c.stripe) {
      stripe.add_invoice(Json{{"id", kStripeId},
                              {"number", "S-1"},
                              {"status", "open"},
                              {"currency", "eur"},
                              {"amount_remaining", 10000},
                              {"due_date", stripe_due},
                              {"customer_email", "s@example.com"}});
    } else {
      import({{ "A-1", 5 }});
    }
    EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");
    auto drafted = proposals("pending");
    ASSERT_EQ(drafted.size(), 1u);
    EXPECT_EQ(Json::parse(drafted[0].meta_json)["amountMinor"], 10000);
    EXPECT_EQ(Json::parse(drafted[0].meta_json)["currency"], "EUR");
    EXPECT_EQ(Json::parse(drafted[0].meta_json)["invoiceNumber"], c.stripe ? "S-1" : "A-1");
    if (c.drafted_before_the_amount_was_kept)
      exec(
          "UPDATE approvals SET meta_json = json_remove(meta_json, '$.amountMinor', "
          "'$.currency', '$.invoiceNumber')");
    c.change();
    const std::size_t asked_before = stripe.http().requests().size();
    const std::size_t mails_before = smtp.messages().size();
    auto decided = approvals::decide_approval(*approvals_, drafted[0].id,
                                              approvals::DecideAction::kApprove, "app");
    if (c.stripe) {
      auto asked = stripe.http().requests();
      EXPECT_EQ(asked.size(), asked_before + 1);
      EXPECT_EQ(asked.back().path, "/v1/invoices/" + std::string(kStripeId));
    }
    auto item = approvals::get_approval(*data_, drafted[0].id);
    ASSERT_TRUE(item) << item.error();
    if (c.outcome == Outcome::kSent) {
      if (!decided) {
        ADD_FAILURE() << "not sent: " << decided.error();
        continue;
      }
      EXPECT_EQ(decided->status, "sent");
      ASSERT_EQ(smtp.messages().size(), mails_before + 1);
      EXPECT_NE(smtp.messages().back().bytes.find("100.00"), std::string::npos);
      continue;
    }
    if (decided) {
      ADD_FAILURE() << "sent to " << decided->to_addr.value_or("");
      continue;
    }
    EXPECT_EQ(decided.error(), c.error);
    EXPECT_EQ(item->error, c.error);
    EXPECT_EQ(smtp.messages().size(), mails_before);
    EXPECT_EQ(text("SELECT count(*) FROM sent"), "0");
    EXPECT_LE(util::count_chars(decided.error()), notify::telegram::kAnswerChars)
        << "the phone would cut what comes of it";
    if (c.outcome == Outcome::kWithdrawn) {
      EXPECT_EQ(item->status, "rejected");
      EXPECT_EQ(item->decided_via, "tamsolix");
    } else {
      EXPECT_EQ(item->status, "pending");
    }
  }
}

// The next run withdraws a pending reminder whose invoice now has another
// address, and drafts one to the address it has now; with no address left,
// nothing new is drafted.
TEST_F(InvoiceChasingRun, AReminderFollowsTheAddressTheInvoiceHasNow) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{ "A-1", 5, "old-clerk@example.com" }});
  EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");

  import({{ "A-1", 5, "ap@example.com" }});
  RunRecord corrected = run_once();
  EXPECT_EQ(corrected.summary, "1 overdue, 1 reminder drafted, 1 withdrawn (address changed)");
  auto pending = proposals("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].to_addr, "ap@example.com");
  EXPECT_EQ(pending[0].subject, "Reminder: invoice A-1");
  auto withdrawn = proposals("rejected");
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].to_addr, "old-clerk@example.com");
  EXPECT_EQ(withdrawn[0].decided_via, "tamsolix");

  import({{ "A-1", 5, "-" }});
  RunRecord gone = run_once();
  EXPECT_EQ(gone.summary, "1 overdue, 0 reminders drafted, 1 withdrawn (address changed)");
  EXPECT_TRUE(proposals("pending").empty());

  // An unchanged address keeps its reminder waiting.
  import({{ "A-1", 5, "ap@example.com" }});
  EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");
  EXPECT_EQ(run_once().summary, "1 overdue, 0 reminders drafted");
  EXPECT_EQ(proposals("pending").size(), 1u);
}

// A part payment: the withdrawn reminder makes way for one that asks for
// what is still owed.
TEST_F(InvoiceChasingRun, APartPaidInvoiceGetsAReminderForWhatItStillOwes) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{ "A-1", 5 }});
  EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");
  import({{ "A-1", 5, "", "no", "40,00" }});
  ASSERT_FALSE(approvals::decide_approval(*approvals_, proposals("pending")[0].id,
                                          approvals::DecideAction::kApprove, "app"));
  EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");
  auto pending = proposals("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].subject, "Reminder: invoice A-1");
  EXPECT_NE(pending[0].body->find("for €40.00 was due"), std::string::npos) << *pending[0].body;
}

// A friendly reminder that lapsed unapproved never reached the customer: the
// next run drafts the friendly one again, not the firm one.
TEST_F(InvoiceChasingRun, AnExpiredFriendlyReminderIsDraftedAgain) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{ "E-1", 20 }});
  EXPECT_EQ(run_once().summary, "1 overdue, 1 reminder drafted");
  exec("UPDATE approvals SET status = 'expired', decided_at = '2024-05-20T09:00:00.000Z'");

  RunRecord again = run_once();
  EXPECT_EQ(again.summary, "1 overdue, 1 reminder drafted");
  auto pending = proposals("pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].subject, "Reminder: invoice E-1");
  EXPECT_EQ(pending[0].stage_key, "invoice:csv:E-1:stage:1");
  EXPECT_EQ(items(again.id, "invoice")[0]["stage"], "friendly");

  // Once the friendly one went out, an expired firm one counts as done.
  exec(
      "UPDATE approvals SET status = 'sent', decided_at = '2024-05-21T09:00:00.000Z' "
      "WHERE status = 'pending'");
  exec(
      "INSERT INTO sent(approval_id, job_id, to_addr, stage_key, sent_at) SELECT id, job_id, "
      "to_addr, stage_key, decided_at FROM approvals WHERE status = 'sent'");
  exec(
      "INSERT INTO approvals (job_id, kind, to_addr, subject, body, status, dry_run, stage_key, "
      "created_at, decided_at) VALUES ('invoice-chasing', 'email', 'x@example.com', 's', 'b', "
      "'expired', 0, 'invoice:csv:E-1:stage:2', '2024-05-15T09:00:00.000Z', "
      "'2024-05-20T09:00:00.000Z')");
  RunRecord later = run_once();
  EXPECT_EQ(later.summary, "1 overdue, 0 reminders drafted");
  EXPECT_EQ(items(later.id, "invoice")[0]["action"], "not-yet");
}

// A credit note, however the export writes it, owes nothing: never chased.
TEST_F(InvoiceChasingRun, CreditsAndZeroAmountsAreNeverChased) {
  peers::DovecotPeer dovecot;
  peers::AiPeer ai(drafting());
  connect(dovecot, ai);
  import({{"CR-1", 9, "", "no", "(50,00)"},
          {"CR-2", 9, "", "no", "50,00 CR"},
          {"CR-3", 9, "", "no", "\u221250,00"},
          {"Z-0", 9, "", "no", "0,00"},
          { "D-1",
            5 }});
  RunRecord run = run_once();
  EXPECT_EQ(run.summary, "1 overdue, 1 reminder drafted");
  auto rows = items(run.id, "invoice");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["number"], "D-1");
  EXPECT_EQ(text("SELECT group_concat(amount_minor, ' ') FROM invoices WHERE number LIKE 'CR-%'"),
            "-5000 -5000 -5000");
}

TEST(ChasingDigest, TheWorkedExample) {
  auto invoice = [](std::string number) {
    invoices::Invoice inv;
    inv.source = "csv";
    inv.id = inv.number = std::move(number);
    inv.amount_minor = 10000;
    inv.currency = "EUR";
    return inv;
  };
  std::vector<invoices::Invoice> overdue = {invoice("A"), invoice("B"), invoice("C")};
  std::vector<chasing::ChaseRow> rows = {
      {"A", "Ann Buyer", "€100.00", 12, "drafted", "friendly"},
      {"B", std::nullopt, "€100.00", 8, "waiting", std::nullopt},
      {"C", std::nullopt, "€100.00", 4, "no-email", std::nullopt},
  };
  auto digest = chasing::chasing_digest(overdue, rows, 1, std::nullopt);
  EXPECT_EQ(digest.text,
            "3 overdue invoices:\n"
            "  €300.00 in EUR (3)\n"
            "\n"
            "\U0001F4DD 1 reminder to approve:\n"
            "  \u2022 A Ann Buyer \u2014 €100.00, 12 days late (friendly)\n"
            "\n"
            "\u23F3 1 earlier reminder still wait for you.\n"
            "\n"
            "\u26A0\uFE0F 1 overdue invoice without an email address.\n"
            "\n"
            "\u2705 1 chased invoice paid since.");
  EXPECT_EQ(digest.summary, "3 overdue, 1 to approve, 1 paid since chasing");
  EXPECT_EQ(chasing::chasing_digest({}, {}, 0, std::nullopt).text, "No overdue invoices.");
}

}  // namespace
}  // namespace tamsolix::jobs
