/*
 * Checks the overview as a whole against a real database, an in-memory secret store and a peer
 * that plays Stripe, and the currency totals on their own. Due dates are set relative to the
 * current day, so the expected days overdue hold whenever the tests run. Several tests compare the
 * dumped JSON, which fixes the order of keys and entries as well as the values.
 */
#include "invoices/overview.h"

#include <gtest/gtest.h>

#include <limits>

#include "invoices/stripe.h"
#include "invoices/texts.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "util/local_time.h"

namespace tamsolix::invoices {
namespace {

using peers::StripePeer;

constexpr char kOverviewKey[] = "rk_live_overview0000000000";

// Counts back from the local calendar date in whole days, so month and year ends need no special
// care.
Date days_ago(int n) {
  auto today = std::chrono::sys_days(util::local_date_of(std::chrono::system_clock::now()));
  return Date(today - std::chrono::days(n));
}

// Unix seconds at local noon, n days ago: its local day is that day anywhere.
std::int64_t unix_noon_days_ago(int n) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             util::local_date_time(days_ago(n), util::TimeOfDay{12, 0}).time_since_epoch())
      .count();
}

// Sets only the currency and the amount, the two fields the totals read.
Invoice inv(std::string currency, std::int64_t amount) {
  Invoice i;
  i.currency = std::move(currency);
  i.amount_minor = amount;
  return i;
}

TEST(CurrencyTotals, FirstAppearanceOrderExactCurrencyAndCappedSums) {
  auto totals = totals_by_currency({inv("USD", 100), inv("EUR", 5), inv("USD", 7), inv("eur", 1)});
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[0].currency, "USD");
  EXPECT_EQ(totals[0].amount, 107);
  EXPECT_EQ(totals[0].count, 2);
  EXPECT_EQ(totals[1].currency, "EUR");
  EXPECT_EQ(totals[2].currency, "eur");

  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The first addition already passes the limit and stays there, and adding 3 more does not wrap
  // it either. The count still goes up to 3.
  auto big = totals_by_currency({inv("EUR", kMax - 1), inv("EUR", 5), inv("EUR", 3)});
  EXPECT_EQ(big[0].amount, kMax);
  EXPECT_EQ(big[0].count, 3);
}

// The secret store is kept as a member so that a test can remove a key while the connection that
// refers to it stays.
class Overview : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::open_test_data(dir_.path(), secrets_);
    peer_.accept_key(kOverviewKey);
    // The added slash makes these tests cover a base address that ends with one.
    ASSERT_TRUE(store::set_setting(*data_, kStripeBaseSetting, peer_.base_url() + "/"));
  }
  // Without a due date the column is stored as NULL. The lock is held only until the helper
  // returns, so the overview can take it afterwards.
  void add_csv(std::string_view number, std::int64_t amount, std::string_view currency,
               std::optional<Date> due, int paid = 0) {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->run("INSERT INTO invoices(source, number, amount_minor, currency, due_date, paid) "
                        "VALUES ('csv', ?1, ?2, ?3, ?4, ?5)",
                        number, amount, currency,
                        due ? std::optional(format_date(*due)) : std::nullopt,
                        static_cast<std::int64_t>(paid)));
  }
  // Adds the connection and its key straight to the store, without going through the
  // stripe_connect command.
  std::int64_t connect_stripe() {
    auto id =
        store::add_connection(*data_, "stripe", "Stripe", R"({"mode":"live","restricted":true})",
                              std::string(kOverviewKey));
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  Json overview() {
    auto r = invoices_overview(*data_);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::MemorySecretStore> secrets_ = std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<store::DataState> data_;
  StripePeer peer_;
};

TEST_F(Overview, NothingConnectedNothingStored) {
  EXPECT_EQ(overview().dump(),
            R"({"stripeId":null,"stripeName":null,"stripeError":null,"csvCount":0,"csvOpen":0,)"
            R"("overdue":[],"totals":[]})");
}

// Of the eight CSV rows, five must not appear as overdue: the one due today, the paid one, the
// zero amount, the credit and the one without a due date.
TEST_F(Overview, BothSourcesMostOverdueFirstWithTotals) {
  add_csv("C-today", 100, "EUR", days_ago(0));
  add_csv("C-yesterday", 250, "eur", days_ago(1));
  add_csv("C-paid", 100, "EUR", days_ago(40), 1);
  add_csv("C-zero", 0, "EUR", days_ago(40));
  add_csv("C-credit", -10, "EUR", days_ago(40));
  add_csv("C-nodue", 100, "EUR", std::nullopt);
  add_csv("C-ten", 1000, "USD", days_ago(10));
  add_csv("C-thirty", 3000, "USD", days_ago(30));
  auto id = connect_stripe();
  peer_.add_customer("cus_1", {{"name", "Stripe Customer"}, {"email", "s@example.com"}});
  // Ten days overdue, the same as C-ten, so this pair shows that on a tie the CSV row comes first.
  peer_.add_invoice({{"id", "in_ten"}, {"number", "S-10"}, {"status", "open"}, {"customer", "cus_1"},
                     {"currency", "eur"}, {"due_date", unix_noon_days_ago(10)}, {"amount_remaining", 2000}});
  // Has neither a number nor a customer: its id takes the place of the number, and the customer
  // and email are null.
  peer_.add_invoice({{"id", "in_twenty"}, {"status", "open"}, {"currency", "eur"},
                     {"due_date", unix_noon_days_ago(20)}, {"amount_remaining", 500}});

  Json o = overview();
  EXPECT_EQ(o["stripeId"], id);
  EXPECT_EQ(o["stripeName"], "Stripe");
  EXPECT_TRUE(o["stripeError"].is_null());
  EXPECT_EQ(o["csvCount"], 8);
  // Only C-paid is closed. The zero and negative amounts count as open although they are never
  // overdue.
  EXPECT_EQ(o["csvOpen"], 7);
  EXPECT_EQ(o["overdue"].dump(),
            R"([{"source":"csv","number":"C-thirty","customer":null,"email":null,"amount":"$30.00","daysOverdue":30},)"
            R"({"source":"stripe","number":"in_twenty","customer":null,"email":null,"amount":"€5.00","daysOverdue":20},)"
            R"({"source":"csv","number":"C-ten","customer":null,"email":null,"amount":"$10.00","daysOverdue":10},)"
            R"({"source":"stripe","number":"S-10","customer":"Stripe Customer","email":"s@example.com","amount":"€20.00","daysOverdue":10},)"
            R"({"source":"csv","number":"C-yesterday","customer":null,"email":null,"amount":"€2.50","daysOverdue":1}])");
  // USD leads because C-thirty is the most overdue: 3000 + 1000 gives $40.00. Stripe's "eur" comes
  // out as "EUR", with 500 + 2000 giving €25.00, while the CSV code stays as stored and so keeps a
  // total of its own.
  EXPECT_EQ(o["totals"].dump(),
            R"([{"currency":"USD","amount":"$40.00","count":2},{"currency":"EUR","amount":"€25.00","count":2},)"
            R"({"currency":"eur","amount":"€2.50","count":1}])");
}

TEST_F(Overview, StripeFailuresArePartOfTheAnswer) {
  add_csv("C1", 100, "EUR", days_ago(3));
  auto id = connect_stripe();
  // The scripted reply answers the overview's request with a 401, although the peer would accept
  // the key.
  peer_.script(peers::PeerResponse::json(401, R"({"error":{"message":"Invalid API Key"}})"));
  Json refused = overview();
  EXPECT_EQ(refused["stripeError"], texts::kStripeRefusedKey);
  // The CSV invoice is still listed when Stripe refuses.
  EXPECT_EQ(refused["overdue"].size(), 1u);

  // Removes the key but not the connection, so the answer still names the account beside a
  // different error.
  ASSERT_TRUE(secrets_->delete_secret(store::connection_entry(id)));
  Json missing = overview();
  EXPECT_EQ(missing["stripeError"], texts::kStripeKeyMissing);
  EXPECT_EQ(missing["stripeId"], id);
  EXPECT_EQ(missing["stripeName"], "Stripe");
  EXPECT_EQ(missing["overdue"][0]["number"], "C1");
}

TEST_F(Overview, UnreadableStoreFailsTheCommand) {
  {
    // The inner block gives up the lock before the overview runs, which takes the lock for its own
    // reads.
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec("DROP TABLE invoices"));
  }
  auto r = invoices_overview(*data_);
  ASSERT_FALSE(r);
  // Unlike a Stripe failure, a store that cannot be read ends the command with the database's own
  // message.
  EXPECT_EQ(r.error(), "no such table: invoices");
}

}  // namespace
}  // namespace tamsolix::invoices
