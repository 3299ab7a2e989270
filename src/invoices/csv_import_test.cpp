#include "invoices/csv_import.h"

#include <gtest/gtest.h>

#include "invoices/texts.h"
#include "support/test_support.h"

namespace tamsolix::invoices {
namespace {

const char kHeader[] = "Invoice,Customer,Email,Amount,Due,Paid\n";

// A row of kHeader's columns; with a currency, that cell after them.
std::string row(std::string_view number, std::string_view amount = "10,00",
                std::string_view paid = "no", std::string_view email = "a@example.com",
                std::string_view currency = "") {
  return std::string(number) + ",Ann," + std::string(email) + ",\"" + std::string(amount) +
         "\",01-02-2026," + std::string(paid) + (currency.empty() ? "" : ",") +
         std::string(currency) + "\n";
}

Mapping owner_mapping(bool full_list = true) {
  Mapping m;
  m.number = 0, m.customer = 1, m.email = 2, m.amount = 3, m.due = 4, m.paid = 5;
  m.full_list = full_list;
  return m;
}

class CsvImport : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  }
  Json import(const std::string& text, const Mapping& m = owner_mapping()) {
    auto r = invoices_csv_import(*data_, text, m);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // number:paid:amount of every CSV invoice, by number.
  std::string table() {
    auto db = data_->lock_db();
    auto st = db->prepare(
        "SELECT number || ':' || paid || ':' || amount_minor || ':' || ifnull(due_date, '-') "
        "FROM invoices ORDER BY number");
    std::string out;
    while (*st->step()) out += st->text(0) + " ";
    return out;
  }
  std::string email_of(std::string_view number) {
    auto db = data_->lock_db();
    auto st = db->prepare("SELECT ifnull(email, 'NULL') FROM invoices WHERE number = ?1");
    st->bind(1, std::string(number));
    return *st->step() ? st->text(0) : "(no row)";
  }
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
};

TEST_F(CsvImport, SecondImportUpdatesAndFullListClosesTheMissing) {
  std::string file = kHeader + row("A") + row("B") + row("C", "12,50");
  Json first = import(file);
  EXPECT_EQ(first.dump(), R"({"added":3,"updated":0,"closed":0,"problems":[]})");
  Json again = import(file);
  EXPECT_EQ(again.dump(), R"({"added":0,"updated":3,"closed":0,"problems":[]})");
  EXPECT_EQ(table(), "A:0:1000:2026-02-01 B:0:1000:2026-02-01 C:0:1250:2026-02-01 ");

  // Without the full-list promise nothing is closed.
  Json partial = import(kHeader + row("A") + row("B"), owner_mapping(false));
  EXPECT_EQ(partial["closed"], 0);
  EXPECT_EQ(table(), "A:0:1000:2026-02-01 B:0:1000:2026-02-01 C:0:1250:2026-02-01 ");

  Json full = import(kHeader + row("A") + row("B"));
  EXPECT_EQ(full.dump(), R"({"added":0,"updated":2,"closed":1,"problems":[]})");
  EXPECT_EQ(table(), "A:0:1000:2026-02-01 B:0:1000:2026-02-01 C:1:1250:2026-02-01 ");
  // Already paid: not closed again.
  EXPECT_EQ(import(kHeader + row("A") + row("B"))["closed"], 0);

  // A file that lists C as unpaid reopens it.
  import(kHeader + row("C", "5", "open"), owner_mapping(false));
  EXPECT_EQ(table(), "A:0:1000:2026-02-01 B:0:1000:2026-02-01 C:0:500:2026-02-01 ");
}

TEST_F(CsvImport, ARowWithAProblemButANumberStaysOpenUnderAFullList) {
  import(kHeader + row("A") + row("B"));
  // A typo in B's e-mail cell: B is still listed, so it is not marked paid;
  // but its old address is no longer the file's, so nothing goes there.
  Json answer = import(kHeader + row("A") + row("B", "10", "no", "not-an-address"));
  EXPECT_EQ(
      answer.dump(),
      R"({"added":0,"updated":1,"closed":0,"problems":[{"line":3,"reason":"'not-an-address' is not an email address; the stored invoice B stays open, but without a valid e-mail address it is not chased"}]})");
  EXPECT_EQ(table(), "A:0:1000:2026-02-01 B:0:1000:2026-02-01 ");
  EXPECT_EQ(email_of("B"), "NULL");
  EXPECT_EQ(email_of("A"), "a@example.com");

  // A corrected address in a row with another fault: the invoice takes it.
  Json corrected = import(kHeader + row("A") + row("B", "10", "maybe", "ap@example.com"));
  EXPECT_EQ(
      corrected.dump(),
      R"({"added":0,"updated":1,"closed":0,"problems":[{"line":3,"reason":"'maybe' in the paid column is neither yes nor no; the stored invoice B stays open and will be chased"}]})");
  EXPECT_EQ(email_of("B"), "ap@example.com");
}

// A row with a fault elsewhere still tells whether its stored invoice is paid:
// a paid one must never be chased, an unreadable paid cell must say that the
// invoice stays open. It closes the invoice only on what the row makes
// certain, and of several rows of one number the first decides.
TEST_F(CsvImport, AProblemRowStillDecidesWhetherItsStoredInvoiceIsPaid) {
  struct Case {
    std::string_view name;
    std::string a_rows;
    bool full_list;
    std::string answer;
    std::string table;
  };
  const std::string two_addresses = "a@x.example; ap@x.example";
  // Due on a day no calendar has.
  const std::string owing_bad_date = "A,Ann,a@example.com,\"50,00\",31-02-2026,,\n";
  Case cases[] = {
      {"paid, two addresses", row("A", "10", "yes", two_addresses), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"paid, two addresses, full list", row("A", "10", "yes", two_addresses), true,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"unpaid, two addresses: left as it was, and said so", row("A", "10", "no", two_addresses),
       true,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      // An export without a paid column shows a paid invoice by its amount.
      {"nothing owed, no paid cell, two addresses", row("A", "0.00", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit, two addresses", row("A", "(20,00)", "no", two_addresses), true,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit with its minus after it, two addresses", row("A", "20,00-", "no", two_addresses),
       true,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"still owing, no paid cell, two addresses", row("A", "40,00", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      // Nothing is nothing in any currency.
      {"nothing owed in another currency", row("A", "£0.00"), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'£0.00' is not written in EUR; choose the currency column or the default currency"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"owing in another currency", row("A", "£40.00"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'£40.00' is not written in EUR; choose the currency column or the default currency; the stored invoice A stays open and will be chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      // "Cr" after the number is a credit, but in rupees it may be a crore:
      // it closes the invoice only in the stored invoice's currency, written
      // in the row, never under the default currency.
      {"a credit mark under the default currency, two addresses",
       row("A", "20.00 Cr", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit mark after the euro sign, two addresses",
       row("A", "€ 20.00 Cr", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a crore in rupees", row("A", "₹ 1.5 Cr"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'₹ 1.5 Cr' is not an amount; the stored invoice A stays open and will be chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      // Without a sign the row's currency decides; a currency cell that is
      // no code decides nothing, and "Cr" may then be a crore.
      {"a crore in rupees by the currency cell, two addresses",
       row("A", "1.5 Cr", "", two_addresses, "INR"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'1.5 Cr' is not an amount; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"Rs in the currency cell, two addresses", row("A", "1.5 Cr", "", two_addresses, "Rs"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'RS' is not a currency code like EUR; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"₹ in the currency cell", row("A", "1.5 Cr", "", "a@example.com", "₹"), true,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'₹' is not a currency code like EUR; the stored invoice A stays open and will be chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a code no currency has", row("A", "1.5 Cr", "", two_addresses, "IND"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'1.5 Cr' is not an amount; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      // ... and their ordinary twins: a credit mark in euros is a credit.
      {"a credit mark in euros by the currency cell, two addresses",
       row("A", "20.00 Cr", "", two_addresses, "EUR"), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit mark in euros by the currency cell, an amount that does not read",
       row("A", "1 234,567 Cr", "", two_addresses, "EUR"), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'1 234,567 Cr' has more decimals than EUR allows"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit before the number beside a currency cell that is no code",
       row("A", "Cr 1.50", "", "a@example.com", "Rs"), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'RS' is not a currency code like EUR"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"unreadable paid cell", row("A", "10", "Paid (bank)"), true,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'Paid (bank)' in the paid column is neither yes nor no; the stored invoice A stays open and will be chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"unreadable paid cell, not stored: no promise", row("Z", "10", "Paid (bank)"), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'Paid (bank)' in the paid column is neither yes nor no"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
  };
  // A stored invoice in rupees: "Cr" after a number in a row that writes no
  // currency, or another one, may be a crore.
  Case stored_in_rupees[] = {
      {"a crore or a credit under the default EUR, two addresses",
       row("A", "1.5 Cr", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit mark in euros, two addresses", row("A", "20.00 Cr", "", two_addresses, "EUR"),
       false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address; the stored invoice A stays open, but without a valid e-mail address it is not chased"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"a credit before the number under the default EUR, two addresses",
       row("A", "Cr 1.50", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
  };
  // Of several rows of one number the first decides, whatever the later ones
  // say, and the later ones say that the number appears twice.
  Case several_rows_of_one_number[] = {
      {"nothing owed, then owing: the first closes it",
       row("A", "0", "", two_addresses) + owing_bad_date, false,
       R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'a@x.example; ap@x.example' is not an email address"},{"line":3,"reason":"'31-02-2026' is not a real date; invoice A appears twice; only the first one counts"}]})",
       "A:1:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"owing, then nothing owed: the first keeps it open",
       owing_bad_date + row("A", "0", "", two_addresses), false,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'31-02-2026' is not a real date; the stored invoice A stays open and will be chased"},{"line":3,"reason":"'a@x.example; ap@x.example' is not an email address; invoice A appears twice; only the first one counts"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"owing, then a readable row that is paid: the first keeps it open",
       owing_bad_date + row("A", "10", "yes"), true,
       R"({"added":0,"updated":1,"closed":0,"problems":[{"line":2,"reason":"'31-02-2026' is not a real date; the stored invoice A stays open and will be chased"},{"line":3,"reason":"invoice A appears twice; only the first one counts"}]})",
       "A:0:1000:2026-02-01 B:0:1000:2026-02-01 "},
      {"readable and unpaid, then paid with a fault: the first is kept",
       row("A", "12") + row("A", "10", "yes", "bad"), true,
       R"({"added":0,"updated":2,"closed":0,"problems":[{"line":3,"reason":"'bad' is not an email address; invoice A appears twice; the first one was kept"}]})",
       "A:0:1200:2026-02-01 B:0:1000:2026-02-01 "},
  };
  // A currency column after kHeader's: a row without that cell is in EUR.
  const std::string header = "Invoice,Customer,Email,Amount,Due,Paid,Currency\n";
  auto check = [&](const Case& c, const std::string& stored_a) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(invoices_csv_clear(*data_));
    Mapping mapping = owner_mapping(c.full_list);
    mapping.currency = 6;
    import(header + stored_a + row("B"), mapping);
    EXPECT_EQ(import(header + c.a_rows + row("B"), mapping).dump(), c.answer);
    EXPECT_EQ(table(), c.table);
  };
  for (const auto& c : cases) check(c, row("A"));
  for (const auto& c : stored_in_rupees) check(c, row("A", "10", "no", "a@example.com", "INR"));
  for (const auto& c : several_rows_of_one_number) check(c, row("A"));
  // A currency cell that cannot be read: the amount still shows nothing owed.
  ASSERT_TRUE(invoices_csv_clear(*data_));
  Mapping with_currency = owner_mapping(false);
  with_currency.currency = 6;
  const std::string currency_header = "Invoice,Customer,Email,Amount,Due,Paid,Currency\n";
  const std::string b_row = "B,Bo,b@example.com,10,01-02-2026,no,EUR\n";
  import(currency_header + "A,Ann,a@example.com,10,01-02-2026,no,EUR\n" + b_row, with_currency);
  EXPECT_EQ(
      import(currency_header + "A,Ann,a@example.com,\"0,00\",01-02-2026,,US$\n" + b_row,
             with_currency)
          .dump(),
      R"({"added":0,"updated":1,"closed":1,"problems":[{"line":2,"reason":"'US$' is not a currency code like EUR"}]})");
  EXPECT_EQ(table(), "A:1:1000:2026-02-01 B:0:1000:2026-02-01 ");
}

TEST_F(CsvImport, RepeatedNumbersAndRowProblemsAreReported) {
  Json answer =
      import(kHeader + row("A", "1") + "\n" + row("A", "2") + row("", "3") + row("D", "x"));
  EXPECT_EQ(answer["added"], 1);
  EXPECT_EQ(
      answer["problems"].dump(),
      R"([{"line":4,"reason":"invoice A appears twice; the first one was kept"},)"
      R"({"line":5,"reason":"no invoice number"},{"line":6,"reason":"'x' is not an amount"}])");
  EXPECT_EQ(table(), "A:0:100:2026-02-01 ");
}

TEST_F(CsvImport, RefusedBeforeWriting) {
  struct Case {
    std::string_view name;
    std::string text;
    Mapping mapping;
    std::string error;
  };
  Mapping no_number = owner_mapping();
  no_number.number.reset();
  Mapping only_number;
  only_number.number = 0;
  Mapping no_email = owner_mapping();
  no_email.email.reset();
  Case cases[] = {
      {"no number column, whatever the text", std::string(kCsvMaxBytes + 1, 'x'), no_number,
       "Pick the column with the invoice number."},
      {"then the amount", "", only_number, "Pick the column with the amount."},
      {"then the e-mail address", kHeader + row("A"), no_email,
       "Pick the column with the email address."},
      {"too big", std::string(kCsvMaxBytes + 1, 'x'), owner_mapping(),
       std::string(texts::kCsvTooBig)},
      {"no row readable", kHeader + row("") + row(""), owner_mapping(),
       "No invoice could be read. Line 2: no invoice number"},
      {"header only", kHeader, owner_mapping(), "The file has no invoices."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = invoices_csv_import(*data_, c.text, c.mapping);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(table(), "");
  }
}

TEST_F(CsvImport, DatabaseFailureRollsBackEverything) {
  import(kHeader + row("N1", "1") + row("OLD", "2"));
  const std::string before = table();
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER refuse_fiftieth BEFORE INSERT ON invoices "
                 "WHEN NEW.number = 'N50' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  }
  std::string file = kHeader;
  for (int i = 1; i <= 60; ++i) file += row("N" + std::to_string(i), "7");
  auto r = invoices_csv_import(*data_, file, owner_mapping());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused by the test");
  EXPECT_EQ(table(), before);
  // The lock is free and no transaction is left open.
  auto db = data_->lock_db();
  EXPECT_TRUE(db->exec("BEGIN; COMMIT;"));
}

TEST_F(CsvImport, ClearRemovesOnlyCsvRows) {
  auto empty = invoices_csv_clear(*data_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 0);
  import(kHeader + row("A") + row("B"));
  {
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->exec("INSERT INTO invoices(source, number, amount_minor, currency) "
                 "VALUES ('other', 'Z', 1, 'EUR')"));
  }
  auto cleared = invoices_csv_clear(*data_);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 2);
  EXPECT_EQ(table(), "Z:0:1:- ");
}

TEST(CsvPreview, SampleAndProblemsAreCapped) {
  std::string file = kHeader;
  for (int i = 1; i <= 30; ++i) file += row("P" + std::to_string(i), i <= 8 ? "lots" : "1");
  auto preview = invoices_csv_preview(file);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["headers"].dump(),
            R"(["Invoice","Customer","Email","Amount","Due","Paid"])");
  EXPECT_EQ((*preview)["mapping"].dump(),
            R"({"number":0,"customer":1,"email":2,"amount":3,"currency":null,"due":4,"paid":5,)"
            R"("defaultCurrency":"EUR","dateOrder":"dmy","fullList":true})");
  EXPECT_EQ((*preview)["dateOrderUnsure"], true);
  EXPECT_EQ((*preview)["rows"], 30);
  ASSERT_EQ((*preview)["sample"].size(), 5u);
  EXPECT_EQ((*preview)["sample"][0]["number"], "P9");
  ASSERT_EQ((*preview)["problems"].size(), 8u);
  EXPECT_EQ((*preview)["problems"][0].dump(), R"({"line":2,"reason":"'lots' is not an amount"})");
  auto keys = std::vector<std::string>();
  for (auto it = preview->begin(); it != preview->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"headers", "mapping", "dateOrderUnsure", "rows",
                                            "sample", "problems", "currencyColumn"}));

  std::string bad = kHeader;
  for (int i = 1; i <= 30; ++i) bad += row("P" + std::to_string(i), "lots");
  auto all_bad = invoices_csv_preview(bad);
  ASSERT_TRUE(all_bad) << all_bad.error();
  EXPECT_EQ((*all_bad)["problems"].size(), 20u);
  EXPECT_EQ((*all_bad)["sample"].size(), 0u);

  auto failed = invoices_csv_preview("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), texts::kCsvNoHeader);
}

}  // namespace
}  // namespace tamsolix::invoices
