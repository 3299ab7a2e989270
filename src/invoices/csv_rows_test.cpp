#include "invoices/csv_rows.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsolix::invoices {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

Date ymd(int y, unsigned m, unsigned d) { return Date(year(y), month(m), day(d)); }

TEST(CsvHeaders, NormalisedForComparison) {
  EXPECT_EQ(normalise_header("Due Date"), "duedate");
  EXPECT_EQ(normalise_header("E-mail"), "email");
  EXPECT_EQ(normalise_header("Invoice #"), "invoice#");
  EXPECT_EQ(normalise_header("ÜBER_Straße"), "überstraße");
}

TEST(CsvHeaders, ColumnGuesses) {
  struct Case {
    std::string_view name;
    std::vector<std::string> headers;
    Mapping want;
  };
  auto cols = [](Column number, Column customer, Column email, Column amount, Column currency,
                 Column due, Column paid) {
    Mapping m;
    m.number = number, m.customer = customer, m.email = email, m.amount = amount;
    m.currency = currency, m.due = due, m.paid = paid;
    return m;
  };
  const Column no;
  Case cases[] = {
      {"English export",
       {"Invoice", "Customer", "Customer email", "Amount", "Due"},
       cols(0, 1, 2, 3, no, 4, no)},
      {"Dutch export",
       {"Factuurnummer", "Klant", "E-mail", "Bedrag", "Vervaldatum", "Betaald"},
       cols(0, 1, 2, 3, no, 4, 5)},
      {"amount paid is neither amount nor paid", {"Amount paid"}, cols(no, no, no, no, no, no, no)},
      {"total excl. VAT is not the amount", {"Total excl. VAT"}, cols(no, no, no, no, no, no, no)},
      {"an address is never the name",
       {"Customer Address", "Company address", "Klantadres", "Customer"},
       cols(no, 3, no, no, no, no, no)},
      {"customer ID is not the customer", {"Customer ID"}, cols(no, no, no, no, no, no, no)},
      {"customer number is neither", {"Customer number"}, cols(no, no, no, no, no, no, no)},
      {"remaining wins over total, left to right",
       {"Number", "Total", "Amount remaining", "Currency", "Status", "Due date", "Client name"},
       cols(0, 6, no, 2, 3, 5, 4)},
      {"paid-at date is not the paid column",
       {"Paid at", "Is paid"},
       cols(no, no, no, no, no, no, 1)},
      {"balance but not the starting balance",
       {"Starting balance", "Balance"},
       cols(no, no, no, 1, no, no, no)},
      {"a taken column is not offered again",
       {"Invoice", "Invoice number"},
       cols(1, no, no, no, no, no, no)},
      {"name alone is the customer", {"#", "Naam", "Te betalen"}, cols(0, 1, no, 2, no, no, no)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CsvTable table{c.headers, {}};
    Mapping got = guess_mapping(table).mapping;
    EXPECT_EQ(got.number, c.want.number);
    EXPECT_EQ(got.customer, c.want.customer);
    EXPECT_EQ(got.email, c.want.email);
    EXPECT_EQ(got.amount, c.want.amount);
    EXPECT_EQ(got.currency, c.want.currency);
    EXPECT_EQ(got.due, c.want.due);
    EXPECT_EQ(got.paid, c.want.paid);
    EXPECT_EQ(got.default_currency, "EUR");
    EXPECT_TRUE(got.full_list);
  }
}

TEST(CsvDates, OrderGuessFromTheDueCells) {
  struct Case {
    std::string_view name;
    std::vector<std::string> cells;
    DateOrder order;
    bool unsure;
  } cases[] = {
      {"month first shows in the second part",
       {"03/14/2026", "04/01/2026"},
       DateOrder::kMdy,
       false},
      {"cannot tell", {"01-02-2026", "03-04-2026"}, DateOrder::kDmy, true},
      {"only year first", {"2026-01-02", "2026-12-31T10:00"}, DateOrder::kYmd, false},
      {"no cells", {}, DateOrder::kDmy, false},
      {"unreadable cells are left out", {"soon", "1-2"}, DateOrder::kDmy, false},
      {"first part over 12 wins over second", {"01/13/2026", "13/01/2026"}, DateOrder::kDmy, false},
      {"mixed year-first and day-first", {"2026-01-02", "05.06.2026"}, DateOrder::kDmy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [order, unsure] = guess_date_order(c.cells);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(unsure, c.unsure);
  }
  CsvTable table{{"Invoice", "Due"}, {{2, {"A", "03/14/2026"}}, {3, {"B"}}, {4, {"C", ""}}}};
  auto guess = guess_mapping(table);
  EXPECT_EQ(guess.mapping.date_order, DateOrder::kMdy);
  EXPECT_FALSE(guess.date_order_unsure);
}

TEST(CsvDates, Reading) {
  struct Case {
    std::string_view name;
    std::string_view cell;
    DateOrder order;
    std::optional<Date> date;
    std::string reason;
  } cases[] = {
      {"no such day", "2026-02-30", DateOrder::kDmy, {}, "'2026-02-30' is not a real date"},
      {"two-digit year, day first", "14-02-26", DateOrder::kDmy, ymd(2026, 2, 14), ""},
      {"two-digit year, month first", "02-14-26", DateOrder::kMdy, ymd(2026, 2, 14), ""},
      {"time after a blank", "14.02.2026 09:30", DateOrder::kDmy, ymd(2026, 2, 14), ""},
      {"year first with slashes", "2026/02/14", DateOrder::kMdy, ymd(2026, 2, 14), ""},
      {"ymd reads others day first",
       "12-31-26",
       DateOrder::kYmd,
       {},
       "'12-31-26' is not a real date"},
      {"a word", "soon", DateOrder::kDmy, {}, "'soon' is not a date"},
      {"two pieces", "1-2", DateOrder::kDmy, {}, "'1-2' is not a date"},
      {"four pieces", "1-2-3-4", DateOrder::kDmy, {}, "'1-2-3-4' is not a date"},
      {"year 0 is 2000", "29-02-0", DateOrder::kDmy, ymd(2000, 2, 29), ""},
      {"three-digit year stays", "01-01-999", DateOrder::kDmy, ymd(999, 1, 1), ""},
      {"year beyond the calendar",
       "99999-01-01",
       DateOrder::kDmy,
       {},
       "'99999-01-01' is not a real date"},
      {"beyond 32 bits", "1-1-99999999999", DateOrder::kDmy, {}, "'1-1-99999999999' is not a date"},
      {"T cuts the time", "2026-03-01T10:00", DateOrder::kDmy, ymd(2026, 3, 1), ""},
      {"sign is no digit", "+1-2-2026", DateOrder::kDmy, {}, "'+1-2-2026' is not a date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_csv_date(c.cell, c.order);
    if (c.date) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.date);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.reason);
    }
  }
}

TEST(CsvPaid, Words) {
  for (std::string_view w : {"Yes", "  YES ", "✔", "✓", "Void", "x", "Gecrediteerd", "DRAFT"}) {
    auto r = parse_paid_cell(w);
    ASSERT_TRUE(r) << w;
    EXPECT_TRUE(*r) << w;
  }
  for (std::string_view w : {"No", "Open", "", "0", "OVERDUE", "verzonden"}) {
    auto r = parse_paid_cell(w);
    ASSERT_TRUE(r) << w;
    EXPECT_FALSE(*r) << w;
  }
  auto maybe = parse_paid_cell("maybe");
  ASSERT_FALSE(maybe);
  EXPECT_EQ(maybe.error(), "'maybe' in the paid column is neither yes nor no");
}

TEST(CsvAmounts, WorkedExamplesAndLimits) {
  struct Case {
    std::string_view cell;
    std::string_view currency;
    std::optional<std::int64_t> amount;
    std::string reason;
  } cases[] = {
      {"1.234,56", "EUR", 123456, ""},
      {"1,234.56", "USD", 123456, ""},
      {"€ 1.234", "EUR", 123400, ""},
      {"1,234", "KWD", 1234, ""},
      {"1.5", "EUR", 150, ""},
      {"1,000,000", "USD", 100000000, ""},
      {"-50", "EUR", -5000, ""},
      {"12.3400", "EUR", 1234, ""},
      {"1,000", "JPY", 1000, ""},
      {"12.3456", "EUR", {}, "'12.3456' has more decimals than EUR allows"},
      {"1,5", "JPY", {}, "'1,5' has more decimals than JPY allows"},
      // A minus after the number is a credit, as accounting exports write it.
      {"50-", "EUR", -5000, ""},
      {"50.00-", "EUR", -5000, ""},
      {"1.234,56 −", "EUR", -123456, ""},
      {"50.00", "EUR", 5000, ""},
      // ",-" after the number is no cents, never a credit.
      {"100,-", "EUR", 10000, ""},
      {"EUR 100,-", "EUR", 10000, ""},
      {"Fr. 50.–", "CHF", 5000, ""},
      {"1.234,-", "KWD", 1234000, ""},
      // Credits as exports write them read negative, never as a debt.
      {"(50)", "EUR", -5000, ""},
      {"(1.234,56)", "EUR", -123456, ""},
      {"€ (1.234,56)", "EUR", -123456, ""},
      {"\u221250.00", "EUR", -5000, ""},
      {"\u2013 50.00", "EUR", -5000, ""},
      {"\u2014 50", "EUR", -5000, ""},
      {"\uFF0D50", "JPY", -50, ""},
      {"50.00 CR", "EUR", -5000, ""},
      {"50.00cr", "EUR", -5000, ""},
      {"-50.00 CR", "EUR", -5000, ""},
      {"50.00 DR", "EUR", 5000, ""},
      {"50 XCR", "EUR", {}, "'50 XCR' is not an amount"},
      // The credit suffix with its abbreviation dot; the dot separates nothing.
      {"50.00 Cr.", "EUR", -5000, ""},
      {"50.00 CR.", "EUR", -5000, ""},
      {"1.234,56 cr.", "EUR", -123456, ""},
      {"1.234,56.", "EUR", 123456, ""},
      // A cell in another currency than the row's is refused, never read as
      // the row's; a sign the row's currency writes, or a word that is no
      // currency, is read as before.
      {"£96.00",
       "EUR",
       {},
       "'£96.00' is not written in EUR; choose the currency column or the default currency"},
      {"GBP 96.00",
       "EUR",
       {},
       "'GBP 96.00' is in GBP, not EUR; choose the currency column or the default currency"},
      {"$96.00",
       "EUR",
       {},
       "'$96.00' is not written in EUR; choose the currency column or the default currency"},
      {"€96.00",
       "USD",
       {},
       "'€96.00' is in EUR, not USD; choose the currency column or the default currency"},
      {"50 SCR",
       "EUR",
       {},
       "'50 SCR' is in SCR, not EUR; choose the currency column or the default currency"},
      // Every currency's signs count, from the locale data, not five: the
      // longest sign at a place wins ("CA$" over "$").
      {"₩96000",
       "EUR",
       {},
       "'₩96000' is not written in EUR; choose the currency column or the default currency"},
      {"96,00 zł",
       "EUR",
       {},
       "'96,00 zł' is in PLN, not EUR; choose the currency column or the default currency"},
      {"CA$96.00",
       "USD",
       {},
       "'CA$96.00' is in CAD, not USD; choose the currency column or the default currency"},
      {"R$96.00",
       "EUR",
       {},
       "'R$96.00' is in BRL, not EUR; choose the currency column or the default currency"},
      {"CA$96.00",
       "EUR",
       {},
       "'CA$96.00' is in CAD, not EUR; choose the currency column or the default currency"},
      {"96,00 Kč",
       "EUR",
       {},
       "'96,00 Kč' is in CZK, not EUR; choose the currency column or the default currency"},
      {"Fr. 96.00",
       "EUR",
       {},
       "'Fr. 96.00' is not written in EUR; choose the currency column or the default currency"},
      {"R 96.00",
       "EUR",
       {},
       "'R 96.00' is not written in EUR; choose the currency column or the default currency"},
      {"96.00 ALL",
       "EUR",
       {},
       "'96.00 ALL' is in ALL, not EUR; choose the currency column or the default currency"},
      {"₩96000", "KRW", 96000, ""},
      {"96,00 zł", "PLN", 9600, ""},
      {"CA$96.00", "CAD", 9600, ""},
      {"R$96.00", "BRL", 9600, ""},
      {"96 kr", "SEK", 9600, ""},
      {"9600 Ft", "HUF", 960000, ""},
      // Codes count in any case, but a word in lower case is no code; a
      // word the reader does not know is no amount.
      {"96.00 usd",
       "EUR",
       {},
       "'96.00 usd' is in USD, not EUR; choose the currency column or the default currency"},
      {"gbp 96.00",
       "EUR",
       {},
       "'gbp 96.00' is in GBP, not EUR; choose the currency column or the default currency"},
      {"96,00 chf",
       "EUR",
       {},
       "'96,00 chf' is in CHF, not EUR; choose the currency column or the default currency"},
      {"96.00 usd", "USD", 9600, ""},
      {"Usd 96.00", "USD", 9600, ""},
      {"96.00 all", "EUR", {}, "'96.00 all' is not an amount"},
      {"96.00 all", "ALL", {}, "'96.00 all' is not an amount"},
      {"96.00 ALL", "ALL", 9600, ""},
      {"top 96.00", "EUR", {}, "'top 96.00' is not an amount"},
      {"96.00 pen", "PEN", {}, "'96.00 pen' is not an amount"},
      {"96.00 PEN", "PEN", 9600, ""},
      {"£96.00", "GBP", 9600, ""},
      {"$96.00", "CAD", 9600, ""},
      {"¥1,000", "CNY", 100000, ""},
      {"₹1,234.50", "INR", 123450, ""},
      {"96.00 EUR", "EUR", 9600, ""},
      {"96.00 net", "EUR", {}, "'96.00 net' is not an amount"},
      {"100.00 VAT", "EUR", {}, "'100.00 VAT' is not an amount"},
      {"50\u2212", "EUR", -5000, ""},
      // A leading group of zeros is never a thousands group.
      {"0,125", "EUR", {}, "'0,125' has more decimals than EUR allows"},
      {"0.125", "USD", {}, "'0.125' has more decimals than USD allows"},
      {"0,125", "JPY", {}, "'0,125' has more decimals than JPY allows"},
      {"0,125", "BHD", 125, ""},
      {"1,125", "EUR", 112500, ""},
      {"9223372036854775807", "EUR", {}, "'9223372036854775807' is too large"},
      {"92233720368547758.07", "EUR", 9223372036854775807, ""},
      {"-92233720368547758.08", "EUR", {}, "'-92233720368547758.08' is too large"},
      {"99999999999999999999", "JPY", {}, "'99999999999999999999' is not an amount"},
      {"USD 1'234.50", "USD", 123450, ""},
      // One number per cell: the dot of an abbreviation before it separates
      // nothing, and a number after a word or "%" is not joined to it.
      {"Fr. 950.00", "CHF", 95000, ""},
      {"Fr. 1'234.50", "CHF", 123450, ""},
      {"SFr. 1'234.50", "CHF", 123450, ""},
      {"Rs. 1500.00", "INR", 150000, ""},
      {"Rs.1500.50", "INR", 150050, ""},
      {"Rs. 50", "INR", 5000, ""},
      {"Kr. 1200.00", "DKK", 120000, ""},
      {"Cr. 50.00", "EUR", -5000, ""},
      {"ca. 96.00", "EUR", {}, "'ca. 96.00' is not an amount"},
      {"96.00 incl. 20% VAT", "GBP", {}, "'96.00 incl. 20% VAT' holds more than one number"},
      {"96,00 € inkl. 19% MwSt.",
       "EUR",
       {},
       "'96,00 € inkl. 19% MwSt.' holds more than one number"},
      {"100 20", "EUR", {}, "'100 20' holds more than one number"},
      // Every mark must be accounted for: a scale word is never dropped.
      {"12.5k", "EUR", {}, "'12.5k' is not an amount"},
      {"12.50", "EUR", 1250, ""},
      {"1,5 Mio. €", "EUR", {}, "'1,5 Mio. €' is not an amount"},
      {"1,50 €", "EUR", 150, ""},
      {"₹ 1.5 lakh", "INR", {}, "'₹ 1.5 lakh' is not an amount"},
      {"₹ 1.50", "INR", 150, ""},
      {"50 %", "EUR", {}, "'50 %' is not an amount"},
      {"(50.00", "EUR", {}, "'(50.00' is not an amount"},
      // Local signs the locale data lacks are known, in their own currency.
      {"12,000円",
       "EUR",
       {},
       "'12,000円' is in JPY, not EUR; choose the currency column or the default currency"},
      {"12,000円", "JPY", 12000, ""},
      {"96,000원",
       "EUR",
       {},
       "'96,000원' is in KRW, not EUR; choose the currency column or the default currency"},
      {"96,000원", "KRW", 96000, ""},
      {"96 грн.",
       "EUR",
       {},
       "'96 грн.' is in UAH, not EUR; choose the currency column or the default currency"},
      {"96 грн.", "UAH", 9600, ""},
      {"KSh 96.00",
       "EUR",
       {},
       "'KSh 96.00' is not written in EUR; choose the currency column or the default currency"},
      {"KSh 96.00", "KES", 9600, ""},
      {"KSH 96.00", "KES", 9600, ""},
      {"Ksh 96.00", "KES", 9600, ""},
      // A shared or rare sign names the currency expected, not a foreign one.
      {"SR 1,234.56", "SAR", 123456, ""},
      {"SR 1,234.56",
       "EUR",
       {},
       "'SR 1,234.56' is not written in EUR; choose the currency column or the default currency"},
      {"96p",
       "GBP",
       {},
       "'96p' is not written in GBP; choose the currency column or the default currency"},
      {"96,00 E",
       "EUR",
       {},
       "'96,00 E' is not written in EUR; choose the currency column or the default currency"},
      {"96,00 E", "SZL", 9600, ""},
      {"CHF 1'234.50", "CHF", 123450, ""},
      {"(1,234.56)", "USD", -123456, ""},
      {"KR 1.200,00", "DKK", 120000, ""},
      {"Rs. 1,234/-", "INR", 123400, ""},
      {"1 235 F CFA", "XOF", 1235, ""},
      {"S/. 1,234.56", "PEN", 123456, ""},
      {"1.234,56 TL", "TRY", 123456, ""},
      {"KD 1,234.567", "KWD", 1234567, ""},
      {"Dhs 1,234.00", "AED", 123400, ""},
      {"1,234.00 DH", "MAD", 123400, ""},
      // ... and their ordinary twins.
      {"Rs. 1,234.00", "INR", 123400, ""},
      {"CHF 1500.50", "CHF", 150050, ""},
      {"1.234,56 €", "EUR", 123456, ""},
      {"-50.00", "EUR", -5000, ""},
      {"1 234,56 €", "EUR", 123456, ""},
      {"1\u00A0234\u00A0567,89", "EUR", 123456789, ""},
      {"€.50", "EUR", 50, ""},
      {"abc", "EUR", {}, "'abc' is not an amount"},
      {"--", "EUR", {}, "'--' is not an amount"},
      {".5", "EUR", 50, ""},
      {".96.00", "EUR", {}, "'.96.00' is not an amount"},
      {"5.", "EUR", 500, ""},
      {"1.234.567", "EUR", 123456700, ""},
      {"0,001", "BHD", 1, ""},
      // A mark read as a thousands mark must separate groups of three, after
      // a first group of one to three digits; groups of two before the last
      // three only where the currency counts in lakhs.
      {"2.500.00", "EUR", {}, "'2.500.00' is not an amount"},
      {"1.234.56", "EUR", {}, "'1.234.56' is not an amount"},
      {"96.00.00", "EUR", {}, "'96.00.00' is not an amount"},
      {"12.34,56", "EUR", {}, "'12.34,56' is not an amount"},
      {"1234.567", "EUR", {}, "'1234.567' is not an amount"},
      {"1234 567,00", "EUR", {}, "'1234 567,00' is not an amount"},
      {",125", "EUR", {}, "',125' is not an amount"},
      {"96.00,-", "EUR", {}, "'96.00,-' is not an amount"},
      {"123,45,678", "INR", {}, "'123,45,678' is not an amount"},
      {"1,234,56", "USD", {}, "'1,234,56' is not an amount"},
      {"1.000,000.00", "USD", {}, "'1.000,000.00' is not an amount"},
      {"1,234.567.89", "USD", {}, "'1,234.567.89' is not an amount"},
      {"0.000.001", "EUR", {}, "'0.000.001' is not an amount"},
      {"2.500,00", "EUR", 250000, ""},
      {"1.234.567,89", "EUR", 123456789, ""},
      {"₹1,23,456.78", "INR", 12345678, ""},
      // A number grouped strictly in lakhs has one value in any currency, as
      // an Indian locale writes every currency.
      {"$1,23,456.78", "USD", 12345678, ""},
      {"USD 12,34,567.89", "USD", 123456789, ""},
      {"€1,23,456.78", "EUR", 12345678, ""},
      {"1,23,456.78", "USD", 12345678, ""},
      {"12,34,56,789", "EUR", 12345678900, ""},
      {"12,345,67,890", "USD", {}, "'12,345,67,890' is not an amount"},
      {"1,2,34,567", "USD", {}, "'1,2,34,567' is not an amount"},
      {"0,12,345", "USD", {}, "'0,12,345' is not an amount"},
      {"Rs. 12,34,56,789", "INR", 12345678900, ""},
      {"৳1,23,456.78", "BDT", 12345678, ""},
      {"1,234,567.89", "INR", 123456789, ""},
      {"1 234 567,89", "EUR", 123456789, ""},
      // Once a blank or an apostrophe groups a number, the "." or "," after
      // it is its decimal mark, and the currency's decimals decide.
      {"1 234,567", "EUR", {}, "'1 234,567' has more decimals than EUR allows"},
      {"1\u202F234,567", "EUR", {}, "'1\u202F234,567' has more decimals than EUR allows"},
      {"1 234.567", "EUR", {}, "'1 234.567' has more decimals than EUR allows"},
      {"12 345,678", "EUR", {}, "'12 345,678' has more decimals than EUR allows"},
      {"1'234.567", "EUR", {}, "'1'234.567' has more decimals than EUR allows"},
      {"1'234.567", "CHF", {}, "'1'234.567' has more decimals than CHF allows"},
      {"1\u2019234.567", "CHF", {}, "'1\u2019234.567' has more decimals than CHF allows"},
      {"1 234,567", "KWD", 1234567, ""},
      {"1'234.567", "BHD", 1234567, ""},
      {"1 234,56", "EUR", 123456, ""},
      {"1'234.56", "CHF", 123456, ""},
      {"1 234.5", "EUR", 123450, ""},
      {"12 345", "EUR", 1234500, ""},
      {"1 234,-", "EUR", 123400, ""},
      // A blank of any width groups, the figure space too.
      {"1\u2007234,56", "EUR", 123456, ""},
      {"1\u3000234\u2008567", "EUR", 123456700, ""},
      // A code that is no currency has no decimals to exceed: the code is
      // what is wrong.
      {"1 234,567", "IND", {}, "'IND' is not a currency code like EUR"},
      {"12.3456", "XYZ", {}, "'XYZ' is not a currency code like EUR"},
      {"1 234,56", "IND", 123456, ""},
      {"12.3400", "XYZ", 1234, ""},
      {"1.234,567,-", "EUR", {}, "'1.234,567,-' is not an amount"},
      {"1 234'567,00", "EUR", {}, "'1 234'567,00' is not an amount"},
      // A mark after the number that may say its scale in the row's currency
      // is refused: read as a credit or a sign it asks a thousand or ten
      // million times too little.
      {"₹ 1.5 Cr", "INR", {}, "'₹ 1.5 Cr' is not an amount"},
      {"Rs. 2,50,000.00 Cr", "PKR", {}, "'Rs. 2,50,000.00 Cr' is not an amount"},
      {"₹ 1.5 Cr", "EUR", {}, "'₹ 1.5 Cr' is not an amount"},
      {"12.5K", "PGK", {}, "'12.5K' is not an amount"},
      {"12.50 K", "ZMW", {}, "'12.50 K' is not an amount"},
      {"K 12.50", "PGK", 1250, ""},
      {"50.00 Cr", "EUR", -5000, ""},
      {"Cr. 50.00", "INR", -5000, ""},
      {"Rs 50.00 Cr", "MUR", -5000, ""},
      {"-₹ 50.00", "INR", -5000, ""},
      // No cents, as Swedish prices write it, like "100,-".
      {"96:-", "SEK", 9600, ""},
      {"kr 96:-", "SEK", 9600, ""},
      {"1 234:-", "SEK", 123400, ""},
      {"96:–", "SEK", 9600, ""},
      {"96:", "SEK", {}, "'96:' is not an amount"},
      {"96:50", "SEK", {}, "'96:50' holds more than one number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + " " + std::string(c.currency));
    auto got = parse_csv_amount(c.cell, c.currency);
    if (c.amount) {
      EXPECT_TRUE(got) << got.error();
      if (got) {
        EXPECT_EQ(*got, *c.amount);
      }
    } else {
      EXPECT_FALSE(got) << "read as " << got.value_or(0);
      if (!got) {
        EXPECT_EQ(got.error(), c.reason);
      }
    }
  }
}

// No writer groups one number with two different marks: whatever pair of
// them a cell holds, it is never read as a number in the millions. Under a
// currency of three decimals "1.234,567" and "1 234,567" may read as 1234.567;
// with ",-" or decimals after it, no reading is left.
TEST(CsvAmounts, OneGroupMarkPerNumber) {
  struct Mark {
    std::string_view text;
    char kind;
  };
  std::vector<Mark> marks = {{"'", '\''}, {"\u2019", '\''}, {".", '.'}, {",", ','}};
  // Every blank, of every width: one mark.
  std::vector<std::string> blanks;
  for (gunichar c = 0; c <= 0xFFFF; ++c) {
    if (g_unichar_type(c) != G_UNICODE_SPACE_SEPARATOR) continue;
    char buf[8];
    blanks.emplace_back(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }
  ASSERT_GE(blanks.size(), 17u);
  for (const auto& blank : blanks) marks.push_back({blank, ' '});
  for (const auto& a : marks) {
    for (const auto& b : marks) {
      const std::string number = "1" + std::string(a.text) + "234" + std::string(b.text) + "567";
      if (a.kind == b.kind) {
        // The ordinary case: one mark throughout.
        SCOPED_TRACE(number);
        auto got = parse_csv_amount(number, "EUR");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, 123456700);
        continue;
      }
      for (std::string_view currency : {"EUR", "USD", "JPY", "KWD"}) {
        SCOPED_TRACE(number + " " + std::string(currency));
        auto got = parse_csv_amount(number, currency);
        if (got) {
          EXPECT_EQ(currency, "KWD") << "read as " << *got;
          EXPECT_EQ(*got, 1234567) << "as 1234.567 dinars";
        }
        for (std::string_view tail : {",-", ".-", ",00", ".00"}) {
          const std::string cell = number + std::string(tail);
          auto with_tail = parse_csv_amount(cell, currency);
          EXPECT_FALSE(with_tail) << "'" << cell << "' read as " << with_tail.value_or(0);
        }
      }
    }
  }
}

TEST(CsvRows, OneRowIntoAnInvoiceOrItsFirstReason) {
  Mapping m;
  m.number = 0, m.customer = 1, m.email = 2, m.amount = 3, m.currency = 4, m.due = 5, m.paid = 6;
  m.default_currency = " eur ";
  struct Case {
    std::string_view name;
    std::vector<std::string> cells;
    std::string reason;
  } cases[] = {
      {"no number",
       {"", "Bo", "bo@example.com", "10", "EUR", "01-02-2026", "no"},
       "no invoice number"},
      {"bad currency",
       {"A", "Bo", "", "10", "US$", "", ""},
       "'US$' is not a currency code like EUR"},
      {"no amount", {"A", "", "", "", "usd"}, "no amount"},
      {"bad date before bad paid",
       {"A", "", "", "10", "", "soon", "maybe"},
       "'soon' is not a date"},
      {"bad paid",
       {"A", "", "", "10", "", "", "maybe"},
       "'maybe' in the paid column is neither yes nor no"},
      {"bad email", {"A", "", "none", "10"}, "'none' is not an email address"},
      {"short row lacks the number", {}, "no invoice number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_csv_invoice_row(c.cells, m);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.reason);
  }

  auto inv = parse_csv_invoice_row(
      {"2024-017", "Bo", "bo@example.com", "1.234,50", "usd", "14-02-26", "Yes"}, m);
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_EQ(invoice_json(*inv).dump(),
            R"({"source":"csv","id":"2024-017","number":"2024-017","customerName":"Bo",)"
            R"("email":"bo@example.com","amountMinor":123450,"currency":"USD","due":"2026-02-14",)"
            R"("open":false,"link":null})");

  // Missing cells: the default currency, no due date, open, no e-mail.
  auto short_row = parse_csv_invoice_row({"B", "", "", "7"}, m);
  ASSERT_TRUE(short_row) << short_row.error();
  EXPECT_EQ(short_row->currency, "EUR");
  EXPECT_EQ(short_row->due, std::nullopt);
  EXPECT_TRUE(short_row->open);
  EXPECT_EQ(short_row->email, std::nullopt);
  EXPECT_EQ(short_row->customer_name, std::nullopt);
}

TEST(CsvMapping, JsonBothWays) {
  Mapping m;
  m.number = 0, m.amount = 3;
  m.date_order = DateOrder::kMdy;
  m.full_list = false;
  EXPECT_EQ(mapping_json(m).dump(),
            R"({"number":0,"customer":null,"email":null,"amount":3,"currency":null,"due":null,)"
            R"("paid":null,"defaultCurrency":"EUR","dateOrder":"mdy","fullList":false})");
  auto back = read_mapping(mapping_json(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(mapping_json(*back), mapping_json(m));

  auto missing_columns = read_mapping(
      Json::parse(R"({"defaultCurrency":"EUR","dateOrder":"ymd","fullList":true,"extra":1})"));
  ASSERT_TRUE(missing_columns) << missing_columns.error();
  EXPECT_EQ(missing_columns->number, std::nullopt);
  EXPECT_EQ(missing_columns->date_order, DateOrder::kYmd);

  struct Case {
    std::string_view json;
    std::string error;
  } refused[] = {
      {R"({"dateOrder":"ymd","fullList":true})", "missing field `defaultCurrency`"},
      {R"({"defaultCurrency":"EUR","fullList":true})", "missing field `dateOrder`"},
      {R"({"defaultCurrency":"EUR","dateOrder":"ymd"})", "missing field `fullList`"},
      {R"({"defaultCurrency":"EUR","dateOrder":"iso","fullList":true})",
       "unknown variant `iso`, expected one of `ymd`, `dmy`, `mdy`"},
      {R"({"number":-1,"defaultCurrency":"EUR","dateOrder":"ymd","fullList":true})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto r = read_mapping(Json::parse(c.json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace tamsolix::invoices
