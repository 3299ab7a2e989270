#include "invoices/amount_cell.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoices/amount_currency.h"

namespace tamsolix::invoices {
namespace {

std::string utf8(gunichar c) {
  char buf[8];
  return std::string(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
}

bool is_dash(gunichar c) {
  return g_unichar_type(c) == G_UNICODE_DASH_PUNCTUATION || c == 0x2212;  // the minus sign
}

bool writes(std::string_view mark, std::string_view currency) {
  auto found = currency_mark_at(mark, 0);
  return found && found->size == mark.size() && mark_writes(*found, currency);
}

constexpr std::string_view kCurrencies[] = {"EUR", "JPY", "CHF"};
// 96 in the minor units of each.
constexpr std::int64_t kNinetySix[] = {9600, 96, 9600};

// Generated cells nobody listed: every assigned character of the Basic
// Multilingual Plane (digits aside) before and after a number, with and
// without a blank, and every word of two or three ASCII letters in lower,
// upper and title case after and before one, each under three currencies. A
// cell may read only when what stands beside the number is a mark the reader
// knows, and then only as 96 or a credit of 96: a blank, a dash (a credit), a
// sign or code the row's currency writes, "+" before the number, "." or ","
// right after it ("96.00."), or the credit and debit words.
TEST(AmountCell, NoMarkNobodyListedIsReadBesideANumber) {
  std::size_t tried = 0, read = 0;
  auto check = [&](const std::string& cell, std::size_t k, bool allowed, bool credit) {
    ++tried;
    auto got = parse_csv_amount(cell, kCurrencies[k]);
    if (!got) return;
    ++read;
    EXPECT_TRUE(allowed) << "'" << cell << "' read in " << kCurrencies[k] << " as " << *got;
    EXPECT_EQ(*got, credit ? -kNinetySix[k] : kNinetySix[k]) << cell;
  };
  for (gunichar c = 0x21; c <= 0xFFFF; ++c) {
    if (c >= '0' && c <= '9') continue;
    const GUnicodeType type = g_unichar_type(c);
    if (type == G_UNICODE_UNASSIGNED || type == G_UNICODE_SURROGATE ||
        type == G_UNICODE_PRIVATE_USE)
      continue;
    const std::string x = utf8(c);
    const bool blank = g_unichar_isspace(c) || type == G_UNICODE_FORMAT;
    for (std::size_t k = 0; k < std::size(kCurrencies); ++k) {
      const bool sign = writes(x, kCurrencies[k]);
      const bool known = blank || sign || is_dash(c);
      check("96.00" + x, k, known || c == '.' || c == ',', is_dash(c));
      check("96.00 " + x, k, known, is_dash(c));
      check(x + "96.00", k, known || c == '+', is_dash(c));
      check(x + " 96.00", k, known || c == '+', is_dash(c));
    }
  }
  std::vector<std::string> words;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      std::string two{a, b};
      words.push_back(two);
      for (char c = 'a'; c <= 'z'; ++c) words.push_back(two + c);
    }
  }
  for (const auto& lower : words) {
    std::string upper = lower, title = lower;
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    title[0] = upper[0];
    for (const std::string& word : {lower, upper, title}) {
      for (std::size_t k = 0; k < std::size(kCurrencies); ++k) {
        const bool credit = lower == "cr";
        const bool known = credit || lower == "dr" || writes(word, kCurrencies[k]);
        check("96.00 " + word, k, known, credit);
        check(word + " 96.00", k, known, credit);
      }
    }
  }
  // The reader must read some of them: blanks, dashes, the row's signs.
  EXPECT_GT(read, 0u);
  RecordProperty("tried", static_cast<int>(tried));
  RecordProperty("read", static_cast<int>(read));
}

// A row that gave a reason closes its stored invoice by its amount only on
// what the row makes certain: zero, a dash, brackets and "Cr" before the
// number in any currency; "Cr" after it only in the stored invoice's currency
// as the row names it, and one that does not count in crores.
TEST(AmountCell, ACreditMarkAfterTheNumberCountsOnlyInTheStoredCurrencyTheRowNames) {
  struct Case {
    std::string_view name, cell, written, stored;
    bool owes_nothing;
  } cases[] = {
      {"no currency written", "1.5 Cr", "", "EUR", false},
      {"no currency written, stored in rupees", "1.5 Cr", "", "INR", false},
      {"the stored currency written", "1.5 Cr", "EUR", "EUR", true},
      {"another currency written", "1.5 Cr", "EUR", "INR", false},
      {"rupees written: may be a crore", "1.5 Cr", "INR", "INR", false},
      {"no currency code written", "1.5 Cr", "IND", "IND", false},
      {"a sign naming the stored currency", "€ 1.5 Cr", "", "EUR", true},
      {"a code naming the stored currency", "1.5 EUR Cr", "", "EUR", true},
      {"a sign naming another currency", "€ 1.5 Cr", "", "INR", false},
      {"a code naming rupees: may be a crore", "INR 1.5 Cr", "", "INR", false},
      {"a sign several currencies write", "$ 1.5 Cr", "", "USD", false},
      {"a rupee sign beside euros written", "₹ 1.5 Cr", "EUR", "EUR", false},
      {"two signs naming two currencies", "€ 1.5 USD Cr", "", "EUR", false},
      {"credit before the number", "Cr 1.50", "", "INR", true},
      {"a dash", "-1.50", "", "INR", true},
      {"a dash after", "1.50-", "RS", "INR", true},
      {"brackets", "(1.50)", "", "INR", true},
      {"nothing", "0,00", "", "INR", true},
      {"nothing, marked Cr", "0.00 Cr", "", "INR", true},
      {"owing", "1.50", "EUR", "EUR", false},
      {"owing, a debit mark", "1.50 DR", "EUR", "EUR", false},
      {"two numbers", "-1.50 -2.00", "EUR", "EUR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(amount_cell_owes_nothing(c.cell, c.written, c.stored), c.owes_nothing) << c.cell;
  }
}

}  // namespace
}  // namespace tamsolix::invoices
