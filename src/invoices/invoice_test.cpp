/*
 * Checks how invoice values are turned into text and read back: amounts with their currency, due
 * dates, the JSON of one invoice, and stored CSV rows. The first tests call plain functions with
 * literal values and need no store. The last ones open a database in a temporary directory and
 * fill it with raw SQL, which lets them store odd values such as an impossible date or a paid flag
 * of 7.
 */
#include "invoices/invoice.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.h"

namespace tamsolix::invoices {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Amounts are whole minor units, and the currency decides where the point goes: 1234567 is
// ¥1,234,567 in yen but KWD 1,234.567 in dinars. The sign comes before the symbol or code. The
// most negative amount matters because its positive counterpart does not fit in 64 bits, so plain
// negation would overflow.
TEST(MoneyText, WorkedExamplesAndEdges) {
  struct Case {
    std::string_view name;
    std::int64_t amount;
    std::string_view currency;
    std::string_view text;
  } cases[] = {
      {"lower-case code gets its symbol", 123456, "usd", "$1,234.56"},
      {"negative euro", -123456, "EUR", "-€1,234.56"},
      {"below one pound keeps the zero", 5, "GBP", "£0.05"},
      {"zero has no sign", 0, "EUR", "€0.00"},
      {"yen has no decimals", 1234567, "JPY", "¥1,234,567"},
      {"negative yen", -7, "JPY", "-¥7"},
      {"three decimals, no symbol", 1234567, "KWD", "KWD 1,234.567"},
      {"below one dinar", 123, "BHD", "BHD 0.123"},
      {"code without symbol", -100, "chf", "-CHF 1.00"},
      {"rupee", 99999, "INR", "₹999.99"},
      {"most negative amount", std::numeric_limits<std::int64_t>::min(), "USD",
       "-$92,233,720,368,547,758.08"},
      {"largest amount", std::numeric_limits<std::int64_t>::max(), "JPY",
       "¥9,223,372,036,854,775,807"},
      {"empty code", 100000000, "", " 1,000,000.00"},
      {"four letters get the code and two decimals", 150, "EURO", "EURO 1.50"},
      {"lower-case zero-decimal code", 5, "krw", "KRW 5"},
      {"exactly three digits are not grouped", 99900, "EUR", "€999.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_money(c.amount, c.currency), c.text);
  }
}

TEST(MoneyText, CurrencyDecimals) {
  for (std::string_view code : {"BIF", "clp", "XPF", "vnd", "JPY"}) EXPECT_EQ(currency_decimals(code), 0) << code;
  for (std::string_view code : {"BHD", "jod", "KWD", "OMR", "tnd"}) EXPECT_EQ(currency_decimals(code), 3) << code;
  // Two decimals is the answer for any code not matched in full. JPYX must not match by its first
  // three letters, and the last code starts with a full-width letter, which must not be folded
  // into JPY.
  for (std::string_view code : {"EUR", "", "XYZ", "JPYX", "ｊpy"}) EXPECT_EQ(currency_decimals(code), 2) << code;
}

// The whole text must be year, month and day joined by hyphens, and the day must exist: 29
// February passes in 2024, a leap year, and fails in 2023. A trailing space or a time of day is
// not trimmed; it makes the date unreadable.
TEST(DueDate, OnlyRealDaysInTheExactForm) {
  EXPECT_EQ(parse_due_date(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_due_date("2024-02-29"), Date(year(2024), month(2), day(29)));
  EXPECT_EQ(parse_due_date("2024-02-30"), std::nullopt);
  EXPECT_EQ(parse_due_date("2023-02-29"), std::nullopt);
  EXPECT_EQ(parse_due_date("2024-02-01T10:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_due_date("2024-02-01 "), std::nullopt);
  EXPECT_EQ(parse_due_date(""), std::nullopt);
  EXPECT_EQ(parse_due_date("01-02-2024"), std::nullopt);
  EXPECT_EQ(parse_due_date("2024/02/01"), std::nullopt);
}

TEST(InvoiceJson, KeysInOrderAndAbsentValuesNull) {
  Invoice inv;
  inv.source = "csv";
  inv.id = inv.number = "2024-017";
  inv.amount_minor = 12345;
  inv.currency = "EUR";
  inv.due = Date(year(2024), month(3), day(5));
  Json j = invoice_json(inv);
  // Comparing the dumped text also checks the order of the keys, which comparing parsed values
  // would not. The test never sets open, so true is its default.
  EXPECT_EQ(j.dump(),
            R"({"source":"csv","id":"2024-017","number":"2024-017","customerName":null,"email":null,)"
            R"("amountMinor":12345,"currency":"EUR","due":"2024-03-05","open":true,"link":null})");
}

class StoredCsvInvoices : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The lock is released on
  // return, so the loader can take it next.
  void exec(std::string_view sql) {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
};

TEST_F(StoredCsvInvoices, ReadInDueDateThenNumberOrderWithOnlyCsvRows) {
  auto empty = load_csv_invoices(*data_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A and B share a due date, so the number decides their order. D has a date that does not exist,
  // E has a time after the date, and F comes from another source and must be left out.
  exec(R"sql(
    INSERT INTO invoices(source, number, customer_name, email, amount_minor, currency, due_date, paid)
    VALUES ('csv', 'B', 'Bo', '', 100, 'eur', '2024-03-01', 0),
           ('csv', 'A', NULL, 'a@example.com', 200, 'EUR', '2024-03-01', 1),
           ('csv', 'C', NULL, NULL, 300, 'USD', NULL, 0),
           ('csv', 'D', NULL, NULL, 400, 'USD', '2024-02-30', 7),
           ('csv', 'E', NULL, NULL, 500, 'USD', '2024-02-01 10:00', 0),
           ('other', 'F', NULL, NULL, 600, 'USD', '2024-01-01', 0);
  )sql");
  auto rows = load_csv_invoices(*data_);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> numbers;
  for (const auto& r : *rows) numbers.push_back(r.number);
  // NULL first, then by the stored text (the unreadable dates sort as text).
  EXPECT_EQ(numbers, (std::vector<std::string>{"C", "E", "D", "A", "B"}));
  const Invoice& b = rows->back();
  EXPECT_EQ(b.source, "csv");
  EXPECT_EQ(b.id, "B");
  EXPECT_EQ(b.customer_name, std::optional<std::string>("Bo"));
  // An empty email stays an empty string and is kept apart from NULL.
  EXPECT_EQ(b.email, std::optional<std::string>(""));
  EXPECT_EQ(b.currency, "eur");  // as stored
  EXPECT_EQ(format_money(b.amount_minor, b.currency), "€1.00");
  EXPECT_TRUE(b.open);
  EXPECT_EQ(b.due, Date(year(2024), month(3), day(1)));
  // Any paid value other than 0 closes the invoice. By position, row 3 is A, row 2 is D and row 1
  // is E.
  EXPECT_FALSE((*rows)[3].open);  // paid 1
  EXPECT_FALSE((*rows)[2].open);  // paid 7
  // A due date that cannot be read becomes no due date; the row itself is kept.
  EXPECT_EQ((*rows)[2].due, std::nullopt);
  EXPECT_EQ((*rows)[1].due, std::nullopt);
}

TEST_F(StoredCsvInvoices, DatabaseFailureIsItsText) {
  // Without the table the query cannot be prepared, and the database's own message must come
  // through unchanged.
  exec("DROP TABLE invoices");
  auto rows = load_csv_invoices(*data_);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "no such table: invoices");
  // The lock was released.
  EXPECT_TRUE(data_->lock_db()->exec("SELECT 1"));
}

}  // namespace
}  // namespace tamsolix::invoices
