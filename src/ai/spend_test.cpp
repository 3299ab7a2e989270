/*
 * Checks this month's AI spending, the monthly cap, model prices and role choices against a test
 * database. Usage rows go in through add_usage, ai_spend_this_month sums them, and
 * check_monthly_cap weighs the sum against the stored cap for a remote or a local provider.
 * setting reads back the text that was written. The functions under test lock the database
 * themselves, so a test that touches it directly has to release its own lock first, hence the
 * inner blocks.
 */
#include "ai/spend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "ai/ai_commands.h"
#include "ai/ai_test_world.h"
#include "ai/prices.h"
#include "ai/roles.h"
#include "store/connections.h"
#include "store/settings.h"

namespace tamsolix::ai {
namespace {

class Spending : public AiWorld {
 protected:
  // Inserts one call with 100 input and 20 output tokens. Without at_sql the stamp is left to the
  // table's default; otherwise at_sql goes into the statement as an SQL expression, so that SQLite
  // works it out. The cost is bound, and nullopt stands for an unknown price.
  void add_usage(std::optional<double> cost, std::string_view at_sql = {}) {
    auto db = data_->lock_db();
    std::string sql =
        "INSERT INTO ai_usage(job_id, provider, model, in_tokens, out_tokens, cost_usd" +
        std::string(at_sql.empty() ? ")" : ", at)") +
        " VALUES ('ai-check', 'openai', 'm', 100, 20, ?1" +
        (at_sql.empty() ? ")" : ", " + std::string(at_sql) + ")");
    auto r = db->run(sql, cost);
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<std::string> setting(std::string_view key) {
    auto db = data_->lock_db();
    auto v = store::get_setting(*db, key);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : std::nullopt;
  }
  AiProvider remote() { return *resolve_ai_provider({"openai", ""}, std::string("k")); }
  AiProvider local() { return *resolve_ai_provider({"ollama", ""}, std::nullopt); }
};

// Compares the whole text, which pins the order of the fields and their number types: knownUsd is
// a double and prints as 0.0, the counts are integers.
TEST_F(Spending, FreshDatabase) {
  auto s = ai_settings(*data_);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->dump(), R"({"fast":null,"strong":null,"spend":{"month":{"knownUsd":0.0,"calls":0,)"
                       R"("unknownPriceCalls":0,"inTokens":0,"outTokens":0},"capUsd":null}})");
}

TEST_F(Spending, UnknownPricesAddNothingButCount) {
  add_usage(0.25);
  add_usage(std::nullopt);
  auto month = ai_spend_this_month(*data_);
  ASSERT_TRUE(month) << month.error();
  EXPECT_DOUBLE_EQ(month->spend.known_usd, 0.25);
  EXPECT_EQ(month->spend.calls, 2);
  EXPECT_EQ(month->spend.unknown_price_calls, 1);
  EXPECT_EQ(month->spend.in_tokens, 200);
  EXPECT_EQ(month->spend.out_tokens, 40);
}

// Rows stored before such costs were refused: a negative cost is no credit.
TEST_F(Spending, ACostBelowZeroCountsAsUnknown) {
  add_usage(3.0);
  // This row fails the range check in the query and adds nothing, so the sum is 3 and not -97,
  // while the row still counts as a call.
  add_usage(-100.0);
  auto month = ai_spend_this_month(*data_);
  ASSERT_TRUE(month) << month.error();
  EXPECT_DOUBLE_EQ(month->spend.known_usd, 3.0);
  EXPECT_EQ(month->spend.calls, 2);
  EXPECT_EQ(month->spend.unknown_price_calls, 1);
}

TEST_F(Spending, OnlyThisMonthCounts) {
  add_usage(1.0);
  add_usage(7.0, "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'start of month', '-1 day')");
  auto month = ai_spend_this_month(*data_);
  ASSERT_TRUE(month) << month.error();
  EXPECT_DOUBLE_EQ(month->spend.known_usd, 1.0);
  EXPECT_EQ(month->spend.calls, 1);
}

// The month is the computer's local month: a row stamped in the last hours of
// the previous month in UTC is this month's where the clock is ahead.
TEST_F(Spending, MonthBoundaryFollowsTheLocalTimeZone) {
  // TZ belongs to the whole process, so the old value, or its absence, is remembered and put back
  // for later tests. The sign in this POSIX form is reversed: -14 means ahead of UTC, not behind.
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  ::setenv("TZ", "XST-14", 1);  // 14 hours ahead of UTC, no tzdata needed
  ::tzset();
  // Five minutes after local midnight of the 1st, and five minutes before it,
  // both written as UTC stamps (the first lies in the previous UTC month).
  add_usage(2.0,
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of month', "
            "'+5 minutes', 'utc')");
  // 00:05 and 23:55 local time become 10:05 and 09:55 UTC on the same date. A query that compared
  // UTC months would treat both rows alike; it is the local month that separates them.
  add_usage(4.0,
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of month', "
            "'-5 minutes', 'utc')");
  std::string after_midnight;
  {
    auto db = data_->lock_db();
    auto st = db->prepare("SELECT at FROM ai_usage ORDER BY id LIMIT 1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    after_midnight = st->text(0);
  }
  // Has to run while TZ is still changed, since SQLite's localtime goes by the zone of the
  // process.
  auto month = ai_spend_this_month(*data_);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  // In YYYY-MM-DDTHH:MM the time starts at position 11. 00:05 less 14 hours is 10:05, which shows
  // that the changed zone was in force when the row was written.
  EXPECT_TRUE(after_midnight.substr(11, 5) == "10:05") << after_midnight;  // UTC, the day before
  ASSERT_TRUE(month) << month.error();
  EXPECT_DOUBLE_EQ(month->spend.known_usd, 2.0);
  EXPECT_EQ(month->spend.calls, 1);
}

TEST_F(Spending, CapAtExactlyItsValueStopsRemoteCallsOnly) {
  ASSERT_TRUE(set_monthly_cap(*data_, 10.0));
  add_usage(9.99);
  EXPECT_TRUE(check_monthly_cap(*data_, remote()));

  // Brings the sum up to the cap itself. The check is known_usd >= cap, so reaching the cap stops
  // calls, while 9.99 of 10 did not.
  add_usage(0.01);
  auto month = ai_spend_this_month(*data_);
  ASSERT_TRUE(month);
  auto stopped = check_monthly_cap(*data_, remote());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cap_reached());
  EXPECT_EQ(ai_error_text(stopped.error()),
            "Monthly AI cap reached ($10.00 of $10.00). Jobs are paused: raise the cap under AI, "
            "or they resume on the 1st.");
  // A local provider passes before the database is read, so no sum can stop it.
  EXPECT_TRUE(check_monthly_cap(*data_, local()));

  // A look-alike of this computer is remote: the cap holds.
  auto look_alike = resolve_ai_provider({"custom", "http://localhost.example.com/v1"}, {});
  ASSERT_TRUE(look_alike);
  EXPECT_FALSE(check_monthly_cap(*data_, *look_alike));

  ASSERT_TRUE(set_monthly_cap(*data_, std::nullopt));
  EXPECT_TRUE(check_monthly_cap(*data_, remote()));
}

// With no usage the sum is 0, and 0 >= 0 already counts as reached. A cap of zero is thus a full
// stop for remote calls, the opposite of having no cap.
TEST_F(Spending, ZeroCapStopsEveryRemoteCall) {
  ASSERT_TRUE(set_monthly_cap(*data_, 0.0));
  EXPECT_EQ(setting(kCapKey), "0");
  auto stopped = check_monthly_cap(*data_, remote());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cap_reached());
  EXPECT_TRUE(check_monthly_cap(*data_, local()));
}

TEST_F(Spending, CapIsStoredInPlainDecimals) {
  struct Case {
    std::string_view name;
    double cap;
    std::string stored;
  } cases[] = {
      {"whole", 5, "5"},           {"half", 12.5, "12.5"},          {"cents", 0.1, "0.1"},
      {"tiny", 1e-7, "0.0000001"}, {"the largest", 1e6, "1000000"}, {"negative zero", -0.0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_monthly_cap(*data_, c.cap));
    EXPECT_EQ(setting(kCapKey), c.stored);
    auto month = ai_spend_this_month(*data_);
    ASSERT_TRUE(month);
    // Compared exactly, not within a tolerance: the stored text has to read back as the same
    // double. -0.0 passes because it equals 0.
    EXPECT_EQ(month->cap_usd, c.cap);
  }
}

TEST_F(Spending, CapRefusals) {
  ASSERT_TRUE(set_monthly_cap(*data_, 5.0));
  // Infinity gets the first text, not the one about the limit, because the finite check comes
  // first. 1,000,000.01 lies just past the limit, which itself is accepted in the test above.
  struct Case {
    double cap;
    std::string refusal;
  } cases[] = {
      {-1.0, "the cap must be a positive amount"},
      {-5.0, "the cap must be a positive amount"},
      {std::numeric_limits<double>::infinity(), "the cap must be a positive amount"},
      {std::numeric_limits<double>::quiet_NaN(), "the cap must be a positive amount"},
      {1e300, "the cap can be at most 1,000,000 US dollars a month"},
      {1'000'000.01, "the cap can be at most 1,000,000 US dollars a month"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    auto r = set_monthly_cap(*data_, c.cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
  }
  // The refused amounts leave the earlier cap in place.
  EXPECT_EQ(setting(kCapKey), "5");
}

TEST_F(Spending, UnreadableCapMeansNoCap) {
  // Gives the cap check something to stop: if one of the texts were read as 5, the remote call
  // would be refused.
  add_usage(100.0);
  // Written straight to the settings, since set_monthly_cap does not produce such texts.
  // from_chars skips no leading blank and has to reach the end of the text, which rules out " 5"
  // and "5 "; it does read inf and NaN, and the finite check then drops them.
  for (std::string_view stored : {"ten", " 5", "5 ", "", "inf", "NaN"}) {
    SCOPED_TRACE(stored);
    {
      auto db = data_->lock_db();
      ASSERT_TRUE(store::put_setting(*db, kCapKey, stored));
    }
    auto month = ai_spend_this_month(*data_);
    ASSERT_TRUE(month);
    EXPECT_EQ(month->cap_usd, std::nullopt);
    EXPECT_TRUE(check_monthly_cap(*data_, remote()));
  }
}

TEST_F(Spending, Prices) {
  ASSERT_TRUE(set_price(*data_, "openai", "gpt-x", 3, 15));
  auto stored = setting("price.openai.gpt-x");
  ASSERT_TRUE(stored);
  auto price = read_price(*stored);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->input, 3);
  EXPECT_EQ(price->output, 15);

  auto refused = set_price(*data_, "openai", "gpt-x", -1, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "prices cannot be negative");
  EXPECT_FALSE(set_price(*data_, "openai", "gpt-x", 1, std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(setting("price.openai.gpt-x"));

  // One missing half removes the whole price, even with 3 given for the other. Removing a price
  // that was not set succeeds too.
  ASSERT_TRUE(set_price(*data_, "openai", "gpt-x", 3, std::nullopt));
  EXPECT_EQ(setting("price.openai.gpt-x"), std::nullopt);
  EXPECT_TRUE(set_price(*data_, "openai", "never-priced", std::nullopt, std::nullopt));
}

TEST_F(Spending, RoleChoices) {
  std::int64_t ai = add("ollama", "");
  ASSERT_TRUE(set_role_choice(*data_, AiRole::kFast, {ai, "llama3.2"}));
  EXPECT_EQ(setting("ai.role.fast"),
            R"({"connectionId":)" + std::to_string(ai) + R"(,"model":"llama3.2"})");
  auto s = ai_settings(*data_);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ((*s)["fast"],
            Json::parse(R"({"connectionId":)" + std::to_string(ai) + R"(,"model":"llama3.2"})"));
  EXPECT_TRUE((*s)["strong"].is_null());

  // A choice is checked against the connection's row: one that is gone or
  // cannot be resolved is refused and nothing is stored.
  auto row = [&](std::string_view kind, std::string_view config) {
    auto id = store::add_connection(*data_, kind, kind, config, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : -1;
  };
  struct Refused {
    std::string_view name;
    std::int64_t id;
    std::string text;
  } refusals[] = {
      {"not an AI connection", row("mail", "{}"),
       "that AI connection no longer exists; pick one under AI"},
      {"no connection at all", 9999, "that AI connection no longer exists; pick one under AI"},
      {"a provider this version does not know",
       row("ai", R"({"preset":"retired","baseUrl":""})"), "unknown provider 'retired'"},
      {"a provider that needs a key, with none stored",
       row("ai", R"({"preset":"openai","baseUrl":""})"), "this provider needs an API key"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto refused = set_role_choice(*data_, AiRole::kStrong, {r.id, "m"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.text);
    EXPECT_EQ(setting("ai.role.strong"), std::nullopt);
  }

  // The key itself is not read: the choice needs none (the window makes it),
  // and a key gone from the keychain shows when the role is used.
  std::int64_t keyed = add("openai", "", std::string("sk-1"));
  ASSERT_TRUE(data_->secrets().delete_secret("connection-" + std::to_string(keyed)));
  // Accepted although the secret is gone, whereas the openai row above, stored without a secret
  // reference, was refused. The choice goes by the row; the missing key shows up in
  // load_ai_connection.
  ASSERT_TRUE(set_role_choice(*data_, AiRole::kStrong, {keyed, "m"}));
  EXPECT_EQ(setting("ai.role.strong"),
            R"({"connectionId":)" + std::to_string(keyed) + R"(,"model":"m"})");
  EXPECT_EQ(load_ai_connection(*data_, keyed).error(), "this provider needs an API key");

  // Deleting the connection takes the role with it.
  ASSERT_TRUE(store::remove_connection(*data_, ai));
  auto after = ai_settings(*data_);
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["fast"].is_null());
}

// In turn the texts lack the model, give the id as a string, are not JSON, and are an array
// instead of an object. Each loads as a success that holds none, so a caller sees an unset role
// and not an error.
TEST_F(Spending, UnreadableRoleChoiceIsNone) {
  for (std::string_view stored :
       {R"({"connectionId":3})", R"({"connectionId":"3","model":"m"})", "not json", "[]"}) {
    SCOPED_TRACE(stored);
    {
      auto db = data_->lock_db();
      ASSERT_TRUE(store::put_setting(*db, "ai.role.strong", stored));
    }
    auto choice = load_role_choice(*data_, AiRole::kStrong);
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(*choice, std::nullopt);
  }
}

}  // namespace
}  // namespace tamsolix::ai
