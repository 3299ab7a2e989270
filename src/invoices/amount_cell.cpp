#include "invoices/amount_cell.h"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "invoices/amount_currency.h"
#include "invoices/invoice.h"
#include "invoices/texts.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The dashes and minus signs a spreadsheet writes for "-"; the length of the
// one at `at`, 0 when there is none.
std::size_t dash_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view kDashes[] = {"-",      "\u2212", "\u2010", "\u2011",
                                                 "\u2012", "\u2013", "\u2014", "\u2015",
                                                 "\uFE58", "\uFE63", "\uFF0D"};
  for (auto dash : kDashes) {
    if (text.substr(at).starts_with(dash)) return dash.size();
  }
  return 0;
}

// A blank of any kind (the no-break and thin ones too), or an invisible
// format character such as the direction marks around an Arabic sign; the
// length of the one at `at`, 0 when there is none.
std::size_t blank_at(std::string_view text, std::size_t at) {
  auto c = char_at(text, at);
  if (!c || !(g_unichar_isspace(*c) || g_unichar_type(*c) == G_UNICODE_FORMAT)) return 0;
  return static_cast<std::size_t>(g_unichar_to_utf8(*c, nullptr));
}

// Stand in a number's text for a blank or an apostrophe between its groups;
// blanks of every kind are one mark, so are both apostrophes.
constexpr char kBlankMark = ' ';
constexpr char kApostropheMark = '\'';

// What separates groups of thousands inside a number besides "." and ",": a
// blank (also the no-break and thin ones) or an apostrophe ("1'234.50").
struct GroupMark {
  std::size_t size = 0;  // its length at `at`, 0 when there is none
  char stands_for = kBlankMark;
};

// Blanks of every width count, the figure space of typeset tables too
// ("1\u2007234,56"); a line break or a tab never stands inside a number.
GroupMark group_mark_at(std::string_view text, std::size_t at) {
  for (std::string_view apostrophe : {"'", "\u2019"}) {
    if (text.substr(at).starts_with(apostrophe)) return {apostrophe.size(), kApostropheMark};
  }
  auto c = char_at(text, at);
  if (!c || g_unichar_type(*c) != G_UNICODE_SPACE_SEPARATOR) return {};
  return {static_cast<std::size_t>(g_unichar_to_utf8(*c, nullptr)), kBlankMark};
}

// Exactly three digits at `at`, and no fourth: a group of thousands.
bool group_of_three_at(std::string_view text, std::size_t at) {
  if (at + 3 > text.size()) return false;
  for (std::size_t k = at; k < at + 3; ++k) {
    if (!is_ascii_digit(text[k])) return false;
  }
  return at + 3 == text.size() || !is_ascii_digit(text[at + 3]);
}

// The one number of an amount cell: where it stands and its digits with the
// marks between them: "." and ",", kBlankMark and kApostropheMark.
struct NumberRun {
  std::size_t begin = 0, end = 0;
  std::string text;
  bool no_cents = false;  // written "100,-" or "96:-": every mark in it groups thousands
};

// The run from the first digit. A "." or "," right before that digit belongs
// to it (".5"), unless a letter stands before it: "Rs.1500.50" ends an
// abbreviation there. A blank or an apostrophe inside joins only a group of
// three digits ("1 234,56", "1'234.50"). One "." or "," right after the last
// digit ends the number ("5.", "1.234,56."), and with dashes after it says
// that there are no cents ("100,-", "Fr. 50.–"); so does a colon with dashes,
// as Swedish prices write it ("96:-").
std::optional<NumberRun> first_number(std::string_view cell) {
  std::size_t first = 0;
  while (first < cell.size() && !is_ascii_digit(cell[first])) ++first;
  if (first == cell.size()) return std::nullopt;
  NumberRun run;
  run.begin = first;
  if (first > 0 && (cell[first - 1] == '.' || cell[first - 1] == ',') &&
      !letter_ends_at(cell, first - 1))
    run.begin = first - 1;
  std::size_t at = run.begin;
  while (at < cell.size()) {
    char c = cell[at];
    if (is_ascii_digit(c)) {
      run.text += c;
      ++at;
    } else if ((c == '.' || c == ',') && at + 1 < cell.size() && is_ascii_digit(cell[at + 1])) {
      run.text += c;
      ++at;
    } else if (GroupMark mark = group_mark_at(cell, at); mark.size && at > run.begin &&
                                                         is_ascii_digit(cell[at - 1]) &&
                                                         group_of_three_at(cell, at + mark.size)) {
      run.text += mark.stands_for;
      at += mark.size;
    } else {
      break;
    }
  }
  if (at < cell.size() && (cell[at] == '.' || cell[at] == ',') && is_ascii_digit(cell[at - 1])) {
    ++at;
    for (std::size_t dash; (dash = dash_at(cell, at)) != 0; at += dash) run.no_cents = true;
  } else if (at < cell.size() && cell[at] == ':' && is_ascii_digit(cell[at - 1]) &&
             dash_at(cell, at + 1)) {
    ++at;
    for (std::size_t dash; (dash = dash_at(cell, at)) != 0; at += dash) run.no_cents = true;
  }
  run.end = at;
  return run;
}

// `word` in any case as a word of its own at `at`, with the dot of an
// abbreviation after it: its length, 0 when it is not there.
std::size_t word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (g_ascii_tolower(text[at + k]) != word[k]) return 0;
  }
  if (letter_ends_at(text, at) || letter_starts_at(text, at + word.size())) return 0;
  std::size_t end = at + word.size();
  return end - at + (end < text.size() && text[end] == '.' ? 1 : 0);
}

// Where large sums are counted in lakhs and crores, and grouped so
// ("1,23,45,678"): "Cr" after a number there may be a crore.
bool counts_in_lakhs(std::string_view currency) {
  static constexpr std::string_view kLakhCurrencies[] = {"INR", "PKR", "BDT", "NPR", "LKR", "BTN"};
  return std::find(std::begin(kLakhCurrencies), std::end(kLakhCurrencies), currency) !=
         std::end(kLakhCurrencies);
}

// Whether a sign after a number may instead say its scale: "12.5K" is twelve
// thousand five hundred, not K12.50 where the kina or the kyat is K.
bool scale_word(std::string_view sign) {
  if (sign.ends_with('.')) sign.remove_suffix(1);
  static constexpr std::string_view kScales[] = {"k", "m", "b", "t", "bn", "mn"};
  for (auto scale : kScales) {
    if (sign.size() == scale.size() &&
        std::equal(sign.begin(), sign.end(), scale.begin(),
                   [](char a, char b) { return g_ascii_tolower(a) == b; }))
      return true;
  }
  return false;
}

// Every mark around the number, or that one is not known.
struct Marks {
  bool credit = false;    // a dash, brackets, or "Cr" before the number
  bool cr_after = false;  // "Cr" after it: a credit, or where sums are counted in crores, a crore
  bool open_bracket = false, close_bracket = false;
  bool unknown = false;
  std::vector<CurrencyMark> currencies;
  std::vector<CurrencyMark> scales;  // signs after the number that may say its scale
};

// Reads the marks of `part`, the text before the number (`before`) or after
// it. An unknown mark is noted and passed by one character, so that the marks
// after it still count for amount_cell_owes_nothing.
void read_marks(std::string_view part, bool before, Marks& marks) {
  for (std::size_t at = 0; at < part.size();) {
    if (std::size_t n = blank_at(part, at)) {
      at += n;
    } else if (std::size_t dash = dash_at(part, at)) {
      marks.credit = true;  // "-50", "50.00-": accounting exports write credits both ways
      at += dash;
    } else if (before && part[at] == '(') {
      marks.open_bracket = true;
      ++at;
    } else if (!before && part[at] == ')') {
      marks.close_bracket = true;
      ++at;
    } else if (before && part[at] == '+') {
      ++at;
    } else if (!before && part.substr(at).starts_with("/-")) {
      at += 2;  // "Rs. 1,234/-": the amount and nothing more, as Indian invoices write it
    } else if (std::size_t cr = word_at(part, at, "cr")) {
      // The credit mark of bookkeeping: "Cr. 50.00", "50.00 CR".
      (before ? marks.credit : marks.cr_after) = true;
      at += cr;
    } else if (std::size_t dr = word_at(part, at, "dr")) {
      at += dr;  // its debit mark: owed, as without it
    } else if (auto currency = currency_mark_at(part, at)) {
      if (!before && scale_word(part.substr(at, currency->size))) marks.scales.push_back(*currency);
      at += currency->size;
      marks.currencies.push_back(std::move(*currency));
    } else {
      marks.unknown = true;
      auto c = char_at(part, at);
      at += c ? static_cast<std::size_t>(g_unichar_to_utf8(*c, nullptr)) : 1;
    }
  }
}

Marks marks_around(std::string_view cell, const NumberRun& run) {
  Marks marks;
  read_marks(cell.substr(0, run.begin), true, marks);
  read_marks(cell.substr(run.end), false, marks);
  if (marks.open_bracket && marks.close_bracket) {
    marks.credit = true;  // "(50.00)"
  } else if (marks.open_bracket || marks.close_bracket) {
    marks.unknown = true;
  }
  return marks;
}

// Whether "Cr" after the number may be a crore: the row's currency counts in
// crores ("₹ 1.5 Cr" is fifteen million rupees), or is no currency code at
// all ("Rs" or "₹" in the currency cell), so that it may; or the cell writes
// a sign of another currency that may ("Rs" in a file of Mauritian rupees is
// still theirs).
bool crore_possible(const Marks& marks, std::string_view currency) {
  if (!marks.cr_after) return false;
  if (counts_in_lakhs(currency) || !is_currency_code(currency)) return true;
  return std::any_of(marks.currencies.begin(), marks.currencies.end(), [&](const auto& mark) {
    if (mark_writes(mark, currency)) return false;
    for (std::size_t at = 0; at + 3 <= mark.codes.size(); at += 4) {
      if (counts_in_lakhs(std::string_view(mark.codes).substr(at, 3))) return true;
    }
    return false;
  });
}

// Whether the marks may say the number's scale in `currency` rather than a
// credit or its sign: such a cell is refused, never read a thousand or a
// crore times too small.
bool scale_possible(const Marks& marks, std::string_view currency) {
  return crore_possible(marks, currency) ||
         std::any_of(marks.scales.begin(), marks.scales.end(),
                     [&](const auto& mark) { return mark_writes(mark, currency); });
}

// The one currency the cell's signs and codes name ("€", "INR"), or none
// where they name none or several, or may be one of several ("$", "Rs").
std::string_view currency_named(const Marks& marks) {
  if (marks.currencies.empty()) return {};
  const std::string& first = marks.currencies.front().codes;
  for (const auto& mark : marks.currencies) {
    if (!mark.names_one || mark.codes != first) return {};
  }
  return first;
}

bool is_credit(const Marks& marks, std::string_view currency) {
  return marks.credit || (marks.cr_after && !crore_possible(marks, currency));
}

// An optional sign and digits only, within 64 bits; an empty text is 0.
std::optional<std::int64_t> read_signed(std::string_view s) {
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_ascii_digit)) return std::nullopt;
  // Gather as a negative number so that the most negative value fits too.
  std::int64_t value = 0;
  for (char c : s) {
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

// The marks a number's text may hold between its digits.
constexpr std::string_view kNumberMarks = ".,' ";
bool is_mark(char c) { return kNumberMarks.find(c) != std::string_view::npos; }

std::string without_separators(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_mark(c)) out += c;
  }
  return out;
}

// Whether the marks in the whole part of a number group its digits as
// numbers are written: one mark throughout, a first group of one to three
// digits, then groups of three ("1.234.567"), or in lakhs, groups of two
// before the last three ("1,23,45,678"). "2.500.00" is no grouping at all:
// read as thousands it would ask a hundred times too much. Lakhs are read
// whatever the currency: "$1,23,456.78" has one value, as an Indian locale
// writes any currency. No writer groups one number with two marks: in
// "1.234,567,-" or "1 234'567" one of them is something else.
bool grouped_as_written(std::string_view whole) {
  std::vector<std::size_t> sizes;
  char mark_used = 0;
  for (std::size_t from = 0;;) {
    std::size_t mark = from;
    while (mark < whole.size() && !is_mark(whole[mark])) ++mark;
    sizes.push_back(mark - from);
    if (mark == whole.size()) break;
    if (mark_used && whole[mark] != mark_used) return false;
    mark_used = whole[mark];
    from = mark + 1;
  }
  if (sizes.size() == 1) return true;
  // As with "0,125", a group of thousands never leads with a zero: "0.000.001".
  if (sizes.front() < 1 || sizes.front() > 3 || whole.front() == '0' || sizes.back() != 3)
    return false;
  const auto middle = std::span(sizes).subspan(1, sizes.size() - 2);
  auto all = [&](std::size_t n) {
    return std::all_of(middle.begin(), middle.end(), [n](std::size_t size) { return size == n; });
  };
  return all(3) || (sizes.front() <= 2 && all(2));
}

// Whether the "." or "," at `c`, the last of them in the number's text `s`,
// is its decimal mark; else it groups thousands. `decimals` are the
// currency's.
bool decimal_mark_at(std::string_view s, std::size_t c, int decimals) {
  const char sep = s[c];
  const char other = sep == '.' ? ',' : '.';
  if (s.find(other) != std::string_view::npos) return true;
  // A blank or an apostrophe already groups the number ("1 234,567",
  // "1'234.567"): the mark after it is its decimal mark, and the currency's
  // decimals decide.
  if (s.find(kBlankMark) != std::string_view::npos ||
      s.find(kApostropheMark) != std::string_view::npos)
    return true;
  if (s.find(sep) != c) return false;  // two or more: thousands
  // "0,125" is never a thousand: a leading group of zeros is a decimal
  // point, and the currency's decimals then decide.
  const bool zero_group = c > 0 && s.find_first_not_of('0') == c;
  return decimals == 3 || s.size() - c - 1 != 3 || zero_group;
}

// The number with `decimals` decimals, negated for a credit; `cell` and
// `currency` only name them in a reason.
Result<std::int64_t> read_number(const NumberRun& run, bool credit, int decimals,
                                 std::string_view cell, std::string_view currency) {
  const std::string& s = run.text;
  // ".5" is half, but ".96.00" is no number at all.
  if ((s[0] == '.' || s[0] == ',') && s.find_first_of(kNumberMarks, 1) != std::string::npos)
    return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  std::string whole, fraction;
  std::string_view grouped = s;  // the whole part with its marks
  std::size_t c = s.find_last_of(".,");
  if (c != std::string::npos && !run.no_cents && decimal_mark_at(s, c, decimals)) {
    grouped = std::string_view(s).substr(0, c);
    fraction = s.substr(c + 1);
    // The decimal mark groups nothing, and nothing groups the decimals:
    // "1.000,000.00" and "1,234 567" are no numbers.
    if (grouped.find(s[c]) != std::string_view::npos ||
        std::any_of(fraction.begin(), fraction.end(), is_mark))
      return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  }
  // Every mark read as a thousands mark must separate groups of thousands.
  if (!grouped_as_written(grouped))
    return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  whole = without_separators(grouped);
  const auto d = static_cast<std::size_t>(decimals);
  if (fraction.size() > d) {
    if (fraction.find_first_not_of('0', d) != std::string::npos) {
      // A code that is no currency ("IND") has no number of decimals to
      // exceed: the code is what is wrong, not the cell.
      if (!is_currency_code(currency))
        return fail(util::format_text(texts::kRowBadCurrency, {util::quote_start(currency)}));
      return fail(util::format_text(texts::kRowTooManyDecimals,
                                    {util::quote_start(cell), util::quote_start(currency)}));
    }
    fraction.resize(d);
  }
  if (!fraction.empty()) fraction.append(d - fraction.size(), '0');
  auto whole_value = read_signed(whole);
  auto fraction_value = read_signed(fraction);
  if (!whole_value || !fraction_value)
    return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  std::int64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  std::int64_t amount = 0;
  if (__builtin_mul_overflow(*whole_value, scale, &amount) ||
      __builtin_add_overflow(amount, *fraction_value, &amount) ||
      (credit && amount == std::numeric_limits<std::int64_t>::min()))
    return fail(util::format_text(texts::kRowTooLarge, {util::quote_start(cell)}));
  return credit ? -amount : amount;
}

bool second_number(std::string_view cell, const NumberRun& run) {
  std::string_view after = cell.substr(run.end);
  return std::any_of(after.begin(), after.end(), is_ascii_digit);
}

// Where the cell writes another currency than the row's: the reason, naming
// that currency only when the mark is plainly its own.
std::optional<std::string> other_currency(std::string_view cell, const Marks& marks,
                                          std::string_view currency) {
  for (const auto& mark : marks.currencies) {
    if (mark_writes(mark, currency)) continue;
    if (mark.names_one)
      return util::format_text(texts::kRowOtherCurrency,
                               {util::quote_start(cell), mark.codes, util::quote_start(currency)});
    return util::format_text(texts::kRowNotInCurrency,
                             {util::quote_start(cell), util::quote_start(currency)});
  }
  return std::nullopt;
}

}  // namespace

Result<std::int64_t> parse_csv_amount(std::string_view cell, std::string_view currency) {
  auto run = first_number(cell);
  if (!run) return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  if (second_number(cell, *run))
    return fail(util::format_text(texts::kRowMoreThanOneNumber, {util::quote_start(cell)}));
  const Marks marks = marks_around(cell, *run);
  if (marks.unknown || scale_possible(marks, currency))
    return fail(util::format_text(texts::kRowNotAmount, {util::quote_start(cell)}));
  if (auto other = other_currency(cell, marks, currency)) return fail(std::move(*other));
  return read_number(*run, is_credit(marks, currency), currency_decimals(currency), cell, currency);
}

bool amount_cell_owes_nothing(std::string_view cell, std::string_view written,
                              std::string_view stored) {
  auto run = first_number(cell);
  if (!run || second_number(cell, *run)) return false;
  const Marks marks = marks_around(cell, *run);
  bool credit = marks.credit;
  if (!credit && marks.cr_after) {
    const std::string_view currency = written.empty() ? currency_named(marks) : written;
    credit = !currency.empty() && currency == stored && !crore_possible(marks, currency);
  }
  // Three decimals, the most any currency has: only the sign and whether it
  // is zero matter here.
  auto amount = read_number(*run, credit, 3, cell, "");
  return amount && *amount <= 0;
}

}  // namespace tamsolix::invoices
