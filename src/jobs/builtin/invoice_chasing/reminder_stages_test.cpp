/*
 * Tests the reminder stage logic in two layers. The names, keys and the choice of a stage are
 * checked as plain functions on hand-built values, while last_stage_state runs against the
 * fixture's database with approvals rows inserted by SQL. Those database tests depend on insertion
 * order, because the newest matching row decides, and the last one also switches the process time
 * zone and puts it back.
 */
#include "jobs/builtin/invoice_chasing/reminder_stages.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "jobs/engine_fixture_for_test.h"

namespace tamsolix::jobs::chasing {
namespace {

using namespace std::chrono;
using K = StageState::Kind;
using Ending = StageState::Ending;

invoices::Invoice csv_invoice(std::string number) {
  invoices::Invoice inv;
  inv.source = "csv";
  // The id is copied before the next line moves number away; swapping the two would leave the id
  // with a moved-from string.
  inv.id = number;
  inv.number = std::move(number);
  return inv;
}

TEST(ReminderStageNames, FollowThePositionAndTheCount) {
  // A lone stage is the last one too, yet stays "friendly".
  EXPECT_EQ(reminder_stage_name(0, 1), "friendly");
  EXPECT_EQ(reminder_stage_name(0, 2), "friendly");
  EXPECT_EQ(reminder_stage_name(1, 2), "final");
  EXPECT_EQ(reminder_stage_name(0, 3), "friendly");
  EXPECT_EQ(reminder_stage_name(1, 3), "firm");
  EXPECT_EQ(reminder_stage_name(2, 3), "final");
}

TEST(ReminderStageKeys, NameTheSourceTheIdAndTheStage) {
  invoices::Invoice stripe;
  stripe.source = "stripe";
  stripe.id = "in_1";
  // Indexes count from 0 and keys from 1, so index 2 ends in "stage:3".
  EXPECT_EQ(stage_key(stripe, 2), "invoice:stripe:in_1:stage:3");
  EXPECT_EQ(invoice_key(csv_invoice("2024-017")), "invoice:csv:2024-017");
  EXPECT_EQ(stage_key(csv_invoice("2024-017"), 1), "invoice:csv:2024-017:stage:2");
}

TEST(ChooseReminderStage, FollowsTheStagesAndTheGaps) {
  // The gaps that follow are 10 - 3 = 7 days before the second stage and 21 - 10 = 11 before the
  // third.
  const invoices::StageList defaults = {3, 10, 21};
  struct Case {
    const char* name;
    std::int64_t days;
    std::vector<StageState> states;
    StageChoice want;
  };
  // StageState::done(n) without an ending, as used in the table, means kOther: done, but neither
  // sent nor expired. Such a stage moves the sequence on, yet does not make a later expired stage
  // count as done.
  const auto none = StageState::none();
  auto expired = [](std::int64_t days) { return StageState::done(days, Ending::kExpired); };
  auto sent = [](std::int64_t days) { return StageState::done(days, Ending::kSent); };
  // Both limits must hold. At 12 days overdue the second stage's 10 days are reached, but only 2
  // of the 7 gap days have passed, so the answer is kNotYet; at 17 days overdue with 7 days since
  // the first, the second stage is drafted.
  const Case cases[] = {
      {"4 days overdue, never chased", 4, {none, none, none}, DraftStage{0}},
      {"2 days overdue", 2, {none, none, none}, StageWait::kNotYet},
      {"first waits, far overdue", 90, {StageState::waiting(), none, none}, StageWait::kWaiting},
      {"first sent 2 days ago, 12 overdue",
       12,
       {StageState::done(2), none, none},
       StageWait::kNotYet},
      {"first sent 7 days ago, 17 overdue", 17, {StageState::done(7), none, none}, DraftStage{1}},
      {"30 overdue, never chased: friendly only", 30, {none, none, none}, DraftStage{0}},
      {"firm 10 days ago: final needs 11",
       40,
       {StageState::done(20), StageState::done(10), none},
       StageWait::kNotYet},
      {"firm 11 days ago", 40, {StageState::done(20), StageState::done(11), none}, DraftStage{2}},
      {"every stage done",
       99,
       {StageState::done(40), StageState::done(30), StageState::done(1)},
       StageWait::kDone},
      {"second waits",
       40,
       {StageState::done(20), StageState::waiting(), none},
       StageWait::kWaiting},
      // A friendly reminder that lapsed unapproved never reached the
      // customer: the friendly one again, never the firm one first.
      {"friendly expired, nothing sent", 17, {expired(7), none, none}, DraftStage{0}},
      {"friendly expired yesterday, nothing sent", 17, {expired(1), none, none}, DraftStage{0}},
      {"every stage expired, nothing sent",
       99,
       {expired(40), expired(30), expired(1)},
       DraftStage{0}},
      {"friendly skipped by the owner", 17, {StageState::done(7), none, none}, DraftStage{1}},
      // Once a reminder went out, an expired stage is done as before.
      {"friendly sent, firm expired 11 days ago", 40, {sent(20), expired(11), none}, DraftStage{2}},
      {"friendly sent, firm expired 5 days ago",
       40,
       {sent(20), expired(5), none},
       StageWait::kNotYet},
      {"friendly expired, firm sent, final expired",
       99,
       {expired(40), sent(30), expired(1)},
       StageWait::kDone},
      // An earlier stage that counts as none never gives a second pending
      // reminder beside one the owner still has.
      {"friendly expired, firm waits",
       40,
       {expired(20), StageState::waiting(), none},
       StageWait::kWaiting},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_reminder_stage(c.days, defaults, c.states), c.want);
  }
}

// Sets up the two context fields that last_stage_state reads, job_id and data. The job id must be
// the same text here, in the fake definition and in add_item's INSERT, or the query finds no rows.
class LastStageState : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    scheduler_ = scheduler({fake_definition("invoice-chasing", "Invoice chasing",
                                            [](RunContext&) -> RunOutcome { return ""; })});
    ctx_.job_id = "invoice-chasing";
    ctx_.data = data_;
  }

  // Inserts one approvals row for this job. Every call adds a row, so with the same key the latest
  // call takes over from earlier ones unless the query filters its row out. It leaves decided_via
  // unset and writes nothing to the sent table, so the time read back is decided, or created when
  // decided is empty. The lock ends with the function, before the test calls last_stage_state,
  // which takes it again.
  void add_item(const std::string& key, const std::string& status, int dry_run,
                const std::string& created, const std::optional<std::string>& decided) {
    auto db = data_->lock_db();
    auto done = db->run(
        "INSERT INTO approvals (job_id, kind, body, status, created_at, decided_at, dry_run, "
        "stage_key) VALUES ('invoice-chasing', 'email', 'b', ?1, ?2, ?3, ?4, ?5)",
        status, created, decided, dry_run, key);
    // A failed ASSERT in a helper returns from the helper only; the test body carries on.
    ASSERT_TRUE(done) << done.error();
  }

  void exec_sql(const std::string& sql) {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec(sql));
  }

  std::shared_ptr<SchedulerState> scheduler_;
  RunContext ctx_;
};

// The steps build on each other: rows stay in the table, and each check sees those added before
// it.
TEST_F(LastStageState, ReadsTheLatestRealItem) {
  auto inv = csv_invoice("A-1");
  const invoices::Date today = 2024y / May / 20d;
  auto state = last_stage_state(ctx_, inv, today, 0);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->kind, K::kNone);

  // A dry-run item never counts.
  add_item(stage_key(inv, 0), "pending", 1, "2024-05-10T10:00:00.000Z", std::nullopt);
  EXPECT_EQ(last_stage_state(ctx_, inv, today, 0)->kind, K::kNone);

  // Same key and status as the dry-run row; only dry_run differs, and that alone turns kNone into
  // kWaiting.
  add_item(stage_key(inv, 0), "pending", 0, "2024-05-10T10:00:00.000Z", std::nullopt);
  EXPECT_EQ(last_stage_state(ctx_, inv, today, 0)->kind, K::kWaiting);

  // The decision on 15 May is 5 days before 20 May; counting from the creation on 10 May would
  // give 10. The newer row also ends the waiting state of the pending one.
  add_item(stage_key(inv, 0), "rejected", 0, "2024-05-10T10:00:00.000Z",
           "2024-05-15T10:00:00.000Z");
  state = last_stage_state(ctx_, inv, today, 0);
  EXPECT_EQ(state->kind, K::kDone);
  EXPECT_EQ(state->days_since, 5);
  EXPECT_EQ(state->ending, Ending::kOther);

  // Withdrawn by the program itself: it never reached the customer.
  add_item(stage_key(inv, 0), "rejected", 0, "2024-05-16T10:00:00.000Z",
           "2024-05-17T10:00:00.000Z");
  // max(id) is the row just added. If it still counted, its decision on 17 May would give 3 days
  // instead of 5.
  exec_sql(
      "UPDATE approvals SET decided_via = 'tamsolix' WHERE id = (SELECT max(id) FROM approvals)");
  state = last_stage_state(ctx_, inv, today, 0);
  EXPECT_EQ(state->kind, K::kDone);
  EXPECT_EQ(state->days_since, 5) << "the owner's skip before it decides";

  // "approved" is neither a waiting nor an ended status, so it maps to kNone. Index 1 has its own
  // key, so the rows of stage 0 play no part.
  add_item(stage_key(inv, 1), "approved", 0, "2024-05-10T10:00:00.000Z", std::nullopt);
  EXPECT_EQ(last_stage_state(ctx_, inv, today, 1)->kind, K::kNone);

  // With no decision the creation text is used, and it can't be parsed: the days stay 0 while the
  // ending still comes from the status.
  add_item(stage_key(inv, 2), "expired", 0, "not a time", std::nullopt);
  state = last_stage_state(ctx_, inv, today, 2);
  EXPECT_EQ(state->kind, K::kDone);
  EXPECT_EQ(state->days_since, 0);
  EXPECT_EQ(state->ending, Ending::kExpired);
}

// 22:30 UTC on 14 May is still the 14th in New York but already the 15th in
// Berlin: the days since follow the local calendar.
TEST_F(LastStageState, CountsLocalDaysUnderTheTimeZone) {
  auto inv = csv_invoice("B-2");
  add_item(stage_key(inv, 0), "sent", 0, "2024-05-14T22:30:00.000Z", "2024-05-14T22:30:00.000Z");
  // The value is copied into a string because setenv may invalidate the pointer from getenv. An
  // empty optional records that TZ was not set at all.
  std::optional<std::string> saved;
  if (const char* tz = ::getenv("TZ")) saved = tz;
  struct Case {
    const char* tz;
    std::int64_t days;
  };
  // The same row gives 20 - 15 = 5 days in Berlin, where it is 00:30 on the 15th, and 20 - 14 = 6
  // in New York, where it is 18:30 on the 14th. tzset makes the C library take up the new TZ in
  // each round.
  for (const Case& c : {Case{"Europe/Berlin", 5}, Case{"America/New_York", 6}}) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    auto state = last_stage_state(ctx_, inv, 2024y / May / 20d, 0);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->kind, K::kDone);
    EXPECT_EQ(state->days_since, c.days);
    EXPECT_EQ(state->ending, Ending::kSent);
  }
  // TZ belongs to the whole process, so later tests in it would otherwise run in New York time. A
  // variable that was not set before is removed, not set to empty text.
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tamsolix::jobs::chasing
