#include "invoices/stripe.h"

#include <gtest/gtest.h>

#include "invoices/texts.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "util/berlin_time_for_test.h"

namespace tamsolix::invoices {
namespace {

using peers::PeerResponse;
using peers::StripePeer;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

constexpr char kKey[] = "rk_test_51Standin0000000000000000";

class StripeSource : public ::testing::Test {
 protected:
  void SetUp() override { peer_.accept_key(kKey); }
  void TearDown() override { set_stripe_page_timeout_for_testing(std::chrono::milliseconds(0)); }

  Result<std::vector<Invoice>> list() { return list_open_invoices(StripeClient{kKey, peer_.base_url()}); }

  StripePeer peer_;
};

TEST_F(StripeSource, TwoPagesFollowTheCursorWithTheDocumentedQuery) {
  peer_.add_open_invoices(150);
  peer_.add_invoice({{"id", "in_paid"}, {"status", "paid"}, {"currency", "eur"}});
  auto rows = list();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 150u);
  EXPECT_EQ(rows->front().id, "in_1");
  EXPECT_EQ(rows->back().id, "in_150");

  auto requests = peer_.http().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/v1/invoices?status=open&limit=100&expand%5B%5D=data.customer");
  EXPECT_EQ(requests[1].query_param("starting_after"), std::optional<std::string>("in_100"));
  EXPECT_EQ(requests[0].query_param("starting_after"), std::nullopt);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(r.header("user-agent"), std::nullopt);
  }
}

TEST_F(StripeSource, StopsAfterTwentyPagesWithoutFailing) {
  peer_.add_open_invoices(2050);
  auto rows = list();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2000u);
  EXPECT_EQ(peer_.http().requests().size(), 20u);
}

TEST_F(StripeSource, EmptyPagesEndTheList) {
  struct Case {
    std::string_view name;
    std::string body;
  } cases[] = {
      {"empty data whatever has_more says", R"({"object":"list","data":[],"has_more":true})"},
      {"has_more missing counts as false",
       R"({"data":[{"id":"in_1","currency":"usd","status":"open"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.http().requests();
    auto before = peer_.http().requests().size();
    peer_.script(PeerResponse::json(200, c.body));
    auto rows = list();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(peer_.http().requests().size(), before + 1);
  }
}

TEST_F(StripeSource, RefusalsAndUnreadableAnswers) {
  auto html = PeerResponse{502, {{"Content-Type", "text/html"}}, "<html><body>Bad gateway</body></html>"};
  struct Case {
    std::string_view name;
    PeerResponse response;
    std::string error;
  } cases[] = {
      {"401 whatever the body", PeerResponse::json(401, R"({"error":{"message":"nope"}})"),
       std::string(texts::kStripeRefusedKey)},
      {"403", PeerResponse::json(403, R"({"error":{"message":"no permission"}})"),
       std::string(texts::kStripeForbidden)},
      {"429", PeerResponse::json(429, R"({"error":{"message":"Too many requests"}})"),
       std::string(texts::kStripeRateLimited)},
      {"500 shows the first line of its message",
       PeerResponse::json(500, R"({"error":{"type":"api_error","message":"  Something broke. \nRetry later."}})"),
       "Stripe answered HTTP 500: Something broke."},
      {"502 with HTML has nothing after the colon", html, "Stripe answered HTTP 502: "},
      {"400 with an error but no message", PeerResponse::json(400, R"({"error":{"type":"x"}})"),
       "Stripe answered HTTP 400: "},
      {"200 that is not JSON", PeerResponse{200, {}, "hello"},
       "Stripe's answer could not be read (parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'h')"},
      {"a key given twice", PeerResponse::json(200, R"({"data":[],"data":[]})"),
       "Stripe's answer could not be read (duplicate field `data`)"},
      {"a repeated key inside an invoice",
       PeerResponse::json(200, R"({"data":[{"id":"in_1","id":"in_2","currency":"eur"}]})"),
       "Stripe's answer could not be read (duplicate field `id`)"},
      {"missing currency", PeerResponse::json(200, R"({"data":[{"id":"in_1"}]})"),
       "Stripe's answer could not be read (missing field `currency`)"},
      {"null amount_remaining",
       PeerResponse::json(200, R"({"data":[{"id":"in_1","currency":"eur","amount_remaining":null}]})"),
       "Stripe's answer could not be read (invalid type: null, expected i64)"},
      {"null has_more", PeerResponse::json(200, R"({"data":[],"has_more":null})"),
       "Stripe's answer could not be read (invalid type: null, expected a boolean)"},
      {"customer as a number",
       PeerResponse::json(200, R"({"data":[{"id":"in_1","currency":"eur","customer":5}]})"),
       "Stripe's answer could not be read (invalid type: integer `5`, expected a customer id or a "
       "customer object)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.script(c.response);
    auto rows = list();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), c.error);
    EXPECT_EQ(rows.error().find(kKey), std::string::npos);
  }
}

TEST_F(StripeSource, AFailingLaterPageDropsEarlierRows) {
  peer_.add_open_invoices(120);
  peer_.script(PeerResponse::json(200, R"({"data":[{"id":"in_1","currency":"eur"}],"has_more":true})"));
  peer_.script(PeerResponse::json(429, "{}"));
  auto rows = list();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), texts::kStripeRateLimited);
}

TEST_F(StripeSource, StallPastTheLimitAndNobodyListening) {
  set_stripe_page_timeout_for_testing(std::chrono::milliseconds(300));
  PeerResponse slow = PeerResponse::json(200, R"({"data":[]})");
  slow.delay = std::chrono::seconds(5);
  peer_.script(slow);
  auto rows = list();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), texts::kStripeTimedOut);

  // A port where nothing listens: the address is not part of the text.
  std::string closed;
  {
    StripePeer gone;
    closed = gone.base_url();
  }
  auto unreachable = list_open_invoices(StripeClient{kKey, closed});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), texts::kStripeUnreachable);
}

TEST_F(StripeSource, KeyNeverTravelsInTheClearToAnotherComputer) {
  auto rows = list_open_invoices(StripeClient{kKey, "http://api.stripe.example"});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), texts::kStripeBaseNotSecure);
  // Loopback over http is this computer: allowed (as the stand-in shows).
  EXPECT_TRUE(list_open_invoices(StripeClient{kKey, "http://localhost:" + std::to_string(peer_.http().port())}));
}

TEST(StripeNormalise, RowsFromRawInvoices) {
  RawInvoice raw;
  raw.id = "in_1";
  raw.number = "  ";
  raw.status = "open";
  raw.currency = "eur";
  raw.customer_name = " ";
  raw.customer = RawCustomer{" bo@example.com ", " Bo "};
  raw.amount_remaining = 4200;
  raw.hosted_invoice_url = "  https://invoice.stripe.com/i/x  ";
  Invoice inv = normalise_invoice(raw);
  EXPECT_EQ(inv.source, "stripe");
  EXPECT_EQ(inv.number, "in_1");
  EXPECT_EQ(inv.customer_name, std::optional<std::string>("Bo"));
  EXPECT_EQ(inv.email, std::optional<std::string>("bo@example.com"));
  EXPECT_EQ(inv.currency, "EUR");
  EXPECT_EQ(inv.amount_minor, 4200);
  EXPECT_TRUE(inv.open);
  EXPECT_EQ(inv.link, std::optional<std::string>("https://invoice.stripe.com/i/x"));
  EXPECT_EQ(inv.due, std::nullopt);

  raw.number = "2024-1";
  raw.customer_name = "Carla";
  raw.customer_email = "carla@example.com";
  raw.status = "draft";
  raw.hosted_invoice_url = "http://invoice.stripe.com/i/x";
  raw.currency = "é-x";
  inv = normalise_invoice(raw);
  EXPECT_EQ(inv.number, "2024-1");
  EXPECT_EQ(inv.customer_name, std::optional<std::string>("Carla"));
  EXPECT_EQ(inv.email, std::optional<std::string>("carla@example.com"));
  EXPECT_FALSE(inv.open);
  EXPECT_EQ(inv.link, std::nullopt);
  EXPECT_EQ(inv.currency, "é-X");
}

TEST_F(StripeSource, CustomerIdOnlyGivesNoNameFromTheCustomer) {
  peer_.add_customer("cus_1", {{"name", "Expanded"}, {"email", "ex@example.com"}});
  peer_.add_invoice({{"id", "in_a"}, {"status", "open"}, {"currency", "usd"}, {"customer", "cus_1"}});
  auto rows = list();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].customer_name, std::optional<std::string>("Expanded"));

  peer_.script(PeerResponse::json(
      200, R"({"data":[{"id":"in_a","status":"open","currency":"usd","customer":"cus_1","number":null}]})"));
  rows = list();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ((*rows)[0].customer_name, std::nullopt);
  EXPECT_EQ((*rows)[0].number, "in_a");
}

class StripeDueDay : public util::BerlinTime {};

TEST_F(StripeDueDay, LocalCalendarDayOfTheDueInstant) {
  RawInvoice raw;
  raw.id = "in_1";
  raw.currency = "eur";
  raw.due_date = 0;
  // Berlin is east of UTC.
  EXPECT_EQ(normalise_invoice(raw).due, Date(year(1970), month(1), day(1)));
  raw.due_date = 1711846800;  // 2024-03-31T01:00:00Z, 03:00 summer time in Berlin
  EXPECT_EQ(normalise_invoice(raw).due, Date(year(2024), month(3), day(31)));
  raw.due_date = 1711839600 - 3600;  // 2024-03-30T22:00:00Z, 23:00 winter time
  EXPECT_EQ(normalise_invoice(raw).due, Date(year(2024), month(3), day(30)));
  raw.due_date = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(normalise_invoice(raw).due, std::nullopt);

  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  raw.due_date = 0;
  EXPECT_EQ(normalise_invoice(raw).due, Date(year(1969), month(12), day(31)));
}

TEST(StripeConnectionSetting, BaseAddressAndClient) {
  testing::TempDir dir;
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  auto data = testing::open_test_data(dir.path(), secrets);
  EXPECT_EQ(stripe_base_url(*data), kStripePublicBase);
  ASSERT_TRUE(store::set_setting(*data, kStripeBaseSetting, "http://127.0.0.1:9//"));
  EXPECT_EQ(stripe_base_url(*data), "http://127.0.0.1:9//");

  auto none = stripe_client(*data);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto id = store::add_connection(*data, "stripe", "Stripe", R"({"mode":"test","restricted":true})",
                                  std::string(kKey));
  ASSERT_TRUE(id) << id.error();
  auto client = stripe_client(*data);
  ASSERT_TRUE(client && *client);
  EXPECT_EQ((*client)->key, kKey);
  EXPECT_EQ((*client)->base, "http://127.0.0.1:9");

  ASSERT_TRUE(secrets->delete_secret(store::connection_entry(*id)));
  auto missing = stripe_client(*data);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), texts::kStripeKeyMissing);
}

}  // namespace
}  // namespace tamsolix::invoices
