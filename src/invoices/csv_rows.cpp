#include "invoices/csv_rows.h"

#include <glib.h>

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "invoices/amount_currency.h"
#include "invoices/texts.h"
#include "mail/email_address.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

using Words = std::initializer_list<std::string_view>;

// Full Unicode lower case; ASCII text (most cells) and text that is not
// UTF-8 get ASCII lower case only.
std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(down);
    g_free(down);
    return out;
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view h, Words words) {
  for (auto w : words) {
    if (h.find(w) != std::string_view::npos) return true;
  }
  return false;
}
bool is_any(std::string_view h, Words words) {
  for (auto w : words) {
    if (h == w) return true;
  }
  return false;
}

const Words kAmountWords = {"amount", "total", "bedrag", "totaal", "balance",
                            "saldo",  "tax",   "btw",    "fee"};

using Rule = bool (*)(std::string_view);

// The rules of each field, tried in order; see guess_mapping.
const Rule kEmailRules[] = {[](std::string_view h) { return contains_any(h, {"email", "mail"}); }};
const Rule kCurrencyRules[] = {[](std::string_view h) {
  return contains_any(h, {"currency", "valuta", "munt"});
}};
const Rule kDueRules[] = {
    [](std::string_view h) {
      return contains_any(h, {"duedate", "verval", "dueon", "payby", "uiterste"});
    },
    [](std::string_view h) { return h == "due"; }};
const Rule kPaidRules[] = {[](std::string_view h) {
                             return is_any(h, {"paid", "paid?", "ispaid", "betaald", "voldaan"});
                           },
                           [](std::string_view h) {
                             return !contains_any(h, kAmountWords) &&
                                    contains_any(h, {"paid", "betaald"}) &&
                                    !contains_any(h, {"paidat", "date", "datum"});
                           },
                           [](std::string_view h) {
                             return !contains_any(h, kAmountWords) && contains_any(h, {"status"});
                           }};
const Rule kAmountRules[] = {
    [](std::string_view h) {
      return contains_any(h, {"remaining", "outstanding", "openstaand", "openbalance", "balancedue",
                              "openbedrag"}) &&
             !contains_any(h, {"paid"});
    },
    [](std::string_view h) {
      return contains_any(h, {"amountdue", "tebetalen"}) && !contains_any(h, {"paid"});
    },
    [](std::string_view h) {
      return contains_any(h, {"total", "totaal", "amount", "bedrag"}) &&
             !contains_any(h, {"paid", "tax", "btw", "sub", "fee", "excl"});
    },
    [](std::string_view h) {
      return contains_any(h, {"balance", "saldo"}) &&
             !contains_any(h, {"starting", "ending", "begin", "eind"});
    }};
const Rule kNumberRules[] = {
    [](std::string_view h) {
      return contains_any(
          h, {"invoicenumber", "invoiceno", "invoicenr", "invoice#", "factuurnummer", "factuurnr"});
    },
    [](std::string_view h) {
      return is_any(h, {"#", "nr", "no.", "nr.", "number", "nummer", "invoice", "factuur"});
    },
    [](std::string_view h) {
      return contains_any(h, {"invoice", "factuur", "number", "nummer"}) &&
             !contains_any(h, {"receipt", "customer", "klant", "vat", "btw", "po"});
    }};
// An address column is never the name: what it holds would reach the AI.
bool address_header(std::string_view h) { return contains_any(h, {"address", "adres"}); }
const Rule kCustomerRules[] = {
    [](std::string_view h) {
      return contains_any(h, {"customer", "client", "klant", "contact", "debiteur"}) &&
             contains_any(h, {"name", "naam"}) && !address_header(h);
    },
    [](std::string_view h) {
      return (contains_any(h, {"company", "bedrijf", "bedrijfsnaam", "relatie"}) ||
              is_any(h, {"name", "naam"})) &&
             !address_header(h);
    },
    [](std::string_view h) {
      return contains_any(h, {"customer", "client", "klant", "debiteur"}) &&
             !contains_any(h, {"id", "number", "nummer", "nr"}) && !address_header(h);
    }};

template <std::size_t N>
Column find_column(const std::vector<std::string>& headers, std::vector<bool>& taken,
                   const Rule (&rules)[N]) {
  for (Rule rule : rules) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (!taken[i] && rule(headers[i])) {
        taken[i] = true;
        return i;
      }
    }
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An optional sign and digits only, within 64 bits; an empty text is 0.
std::optional<std::int64_t> read_signed(std::string_view s) {
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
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

const std::string* cell_at(const std::vector<std::string>& cells, const Column& column) {
  static const std::string kEmpty;
  if (!column || *column >= cells.size()) return column ? &kEmpty : nullptr;
  return &cells[*column];
}

Result<Column> read_column(const Json& v) {
  if (v.is_null()) return Column();
  TRY(index, util::read_u64(v));
  return Column(index);
}

}  // namespace

std::string_view date_order_name(DateOrder order) {
  switch (order) {
    case DateOrder::kYmd:
      return "ymd";
    case DateOrder::kMdy:
      return "mdy";
    case DateOrder::kDmy:
      break;
  }
  return "dmy";
}

Json mapping_json(const Mapping& m) {
  Json j = Json::object();
  j["number"] = or_null(m.number);
  j["customer"] = or_null(m.customer);
  j["email"] = or_null(m.email);
  j["amount"] = or_null(m.amount);
  j["currency"] = or_null(m.currency);
  j["due"] = or_null(m.due);
  j["paid"] = or_null(m.paid);
  j["defaultCurrency"] = m.default_currency;
  j["dateOrder"] = date_order_name(m.date_order);
  j["fullList"] = m.full_list;
  return j;
}

Result<Mapping> read_mapping(const Json& value) {
  util::ObjectReader r(value, "struct Mapping");
  if (!r) return fail(r.error());
  Mapping m;
  std::pair<const char*, Column*> columns[] = {{"number", &m.number},     {"customer", &m.customer},
                                               {"email", &m.email},       {"amount", &m.amount},
                                               {"currency", &m.currency}, {"due", &m.due},
                                               {"paid", &m.paid}};
  for (auto [key, column] : columns) {
    if (const Json* v = r.find(key)) {
      TRY(c, read_column(*v));
      *column = c;
    }
  }
  TRY(currency, r.required("defaultCurrency", util::read_string));
  m.default_currency = std::move(currency);
  TRY(order, r.required("dateOrder", [](const Json& v) {
    return util::read_variant(v, {"ymd", "dmy", "mdy"});
  }));
  m.date_order = order == "ymd"   ? DateOrder::kYmd
                 : order == "mdy" ? DateOrder::kMdy
                                  : DateOrder::kDmy;
  TRY(full_list, r.required("fullList", util::read_bool));
  m.full_list = full_list;
  return m;
}

Json problem_json(const CsvProblem& problem) {
  Json j = Json::object();
  j["line"] = problem.line;
  j["reason"] = problem.reason;
  return j;
}

std::string normalise_header(std::string_view header) {
  std::string low = lower(header);
  std::string out;
  out.reserve(low.size());
  for (char c : low) {
    if (c != ' ' && c != '-' && c != '_') out += c;
  }
  return out;
}

MappingGuess guess_mapping(const CsvTable& table) {
  std::vector<std::string> headers;
  for (const auto& h : table.headers) headers.push_back(normalise_header(h));
  std::vector<bool> taken(headers.size(), false);
  MappingGuess guess;
  Mapping& m = guess.mapping;
  m.email = find_column(headers, taken, kEmailRules);
  m.currency = find_column(headers, taken, kCurrencyRules);
  m.due = find_column(headers, taken, kDueRules);
  m.paid = find_column(headers, taken, kPaidRules);
  m.amount = find_column(headers, taken, kAmountRules);
  m.number = find_column(headers, taken, kNumberRules);
  m.customer = find_column(headers, taken, kCustomerRules);
  std::vector<std::string> due_cells;
  if (m.due) {
    for (const auto& row : table.rows) {
      if (*m.due < row.cells.size() && !row.cells[*m.due].empty())
        due_cells.push_back(row.cells[*m.due]);
    }
  }
  auto [order, unsure] = guess_date_order(due_cells);
  m.date_order = order;
  guess.date_order_unsure = unsure;
  return guess;
}

std::pair<DateOrder, bool> guess_date_order(const std::vector<std::string>& due_cells) {
  std::vector<DateParts> parts;
  for (const auto& cell : due_cells) {
    if (auto p = guess_date_parts(cell)) parts.push_back(*p);
  }
  if (parts.empty()) return {DateOrder::kDmy, false};
  bool all_year_first = true;
  for (const auto& p : parts) all_year_first = all_year_first && p.year_first;
  if (all_year_first) return {DateOrder::kYmd, false};
  for (const auto& p : parts) {
    if (!p.year_first && p.first >= 13) return {DateOrder::kDmy, false};
  }
  for (const auto& p : parts) {
    if (!p.year_first && p.second >= 13) return {DateOrder::kMdy, false};
  }
  return {DateOrder::kDmy, true};
}

std::optional<DateParts> guess_date_parts(std::string_view cell) {
  std::string_view s = util::trim_unicode_space(cell);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_ascii_space(s[i]) || s[i] == 'T') {
      s = s.substr(0, i);
      break;
    }
  }
  std::string_view pieces[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-' || s[i] == '/' || s[i] == '.') {
      if (count == 3) return std::nullopt;
      pieces[count++] = s.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 3) return std::nullopt;
  std::uint32_t numbers[3];
  for (std::size_t k = 0; k < 3; ++k) {
    if (!all_digits(pieces[k])) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : pieces[k]) {
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    numbers[k] = static_cast<std::uint32_t>(v);
  }
  return DateParts{numbers[0], numbers[1], numbers[2], pieces[0].size() == 4};
}

Result<Date> parse_csv_date(std::string_view cell, DateOrder order) {
  auto parts = guess_date_parts(cell);
  if (!parts) return fail(util::format_text(texts::kRowNotDate, {cell}));
  std::uint64_t year, month, day;
  if (parts->year_first) {
    year = parts->first, month = parts->second, day = parts->third;
  } else {
    year = parts->third < 100 ? parts->third + 2000u : parts->third;
    if (order == DateOrder::kMdy) {
      month = parts->first, day = parts->second;
    } else {
      day = parts->first, month = parts->second;
    }
  }
  if (year > 32767 || month < 1 || month > 12 || day < 1 || day > 31)
    return fail(util::format_text(texts::kRowNotRealDate, {cell}));
  Date date{std::chrono::year(static_cast<int>(year)),
            std::chrono::month(static_cast<unsigned>(month)),
            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return fail(util::format_text(texts::kRowNotRealDate, {cell}));
  return date;
}

Result<bool> parse_paid_cell(std::string_view cell) {
  std::string word = lower(util::trim_unicode_space(cell));
  if (is_any(word, {"", "0", "n", "no", "nee", "open", "sent", "false", "unpaid", "overdue",
                    "onbetaald", "verzonden", "openstaand", "outstanding"}))
    return false;
  if (is_any(word, {"y",
                    "1",
                    "x",
                    "ja",
                    "yes",
                    "✓",
                    "✔",
                    "true",
                    "paid",
                    "void",
                    "draft",
                    "closed",
                    "betaald",
                    "voldaan",
                    "concept",
                    "oninbaar",
                    "canceled",
                    "credited",
                    "cancelled",
                    "geannuleerd",
                    "gecrediteerd",
                    "uncollectible"}))
    return true;
  return fail(util::format_text(texts::kRowBadPaid, {cell}));
}

namespace {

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

bool has_dash(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (dash_at(text, at)) return true;
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a letter of any script ends right before `at`.
bool letter_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const char* prev = g_utf8_find_prev_char(text.data(), text.data() + at);
  if (!prev) return false;
  gunichar c = g_utf8_get_char_validated(prev, text.data() + at - prev);
  return c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && g_unichar_isalpha(c);
}

// What separates groups of thousands inside a number besides "." and ",":
// blanks (also the no-break and thin ones) and apostrophes ("1'234.50").
std::size_t group_mark_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view kMarks[] = {" ", "\u00A0", "\u202F", "\u2009", "'", "\u2019"};
  for (auto mark : kMarks) {
    if (text.substr(at).starts_with(mark)) return mark.size();
  }
  return 0;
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
// "." and "," between them.
struct NumberRun {
  std::size_t begin = 0, end = 0;
  std::string text;
};

// The run from the first digit. A "." or "," right before that digit belongs
// to it (".5"), unless a letter stands before it: "Rs.1500.50" ends an
// abbreviation there. A blank or an apostrophe inside joins only a group of
// three digits ("1 234,56", "1'234.50"). A "." or "," after the last digit
// ends a word ("50.00 Cr."), never the number.
std::optional<NumberRun> first_number(std::string_view cell) {
  std::size_t first = 0;
  while (first < cell.size() && !is_ascii_digit(cell[first])) ++first;
  if (first == cell.size()) return std::nullopt;
  NumberRun run;
  run.begin = first;
  if (first > 0 && (cell[first - 1] == '.' || cell[first - 1] == ',') &&
      !letter_before(cell, first - 1))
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
    } else if (std::size_t mark = group_mark_at(cell, at);
               mark && at > run.begin && is_ascii_digit(cell[at - 1]) &&
               group_of_three_at(cell, at + mark)) {
      at += mark;
    } else {
      break;
    }
  }
  run.end = at;
  return run;
}

// "cr" in any case as a word of its own: the credit mark of bookkeeping,
// before the number ("Cr. 50.00") or after it ("50.00 CR").
bool has_credit_word(std::string_view text) {
  for (std::size_t at = 0; at + 2 <= text.size(); ++at) {
    bool cr = (text[at] == 'c' || text[at] == 'C') && (text[at + 1] == 'r' || text[at + 1] == 'R');
    if (!cr) continue;
    bool alone = (at == 0 || !is_ascii_letter(text[at - 1])) &&
                 (at + 2 == text.size() || !is_ascii_letter(text[at + 2]));
    if (alone) return true;
  }
  return false;
}

// The cell read as one amount with `decimals` decimals; `currency` only
// names the decimals in a reason.
Result<std::int64_t> read_amount(std::string_view cell, int decimals, std::string_view currency) {
  auto not_amount = [&] { return fail(util::format_text(texts::kRowNotAmount, {cell})); };
  auto run = first_number(cell);
  if (!run) return not_amount();
  const std::string_view before = cell.substr(0, run->begin);
  const std::string_view after = cell.substr(run->end);
  // "50-": a minus after the number is no way to write a credit here.
  std::size_t next = after.find_first_not_of(" \t");
  if (next != std::string_view::npos && dash_at(after, next)) return not_amount();
  if (std::any_of(after.begin(), after.end(), is_ascii_digit))
    return fail(util::format_text(texts::kRowMoreThanOneNumber, {cell}));
  const bool in_brackets = before.find('(') != std::string_view::npos &&
                           after.find(')') != std::string_view::npos;
  const bool negative =
      has_dash(before) || in_brackets || has_credit_word(before) || has_credit_word(after);

  const std::string& s = run->text;
  std::string whole, fraction;
  auto without_separators = [](std::string_view t) {
    std::string out;
    for (char c : t) {
      if (c != '.' && c != ',') out += c;
    }
    return out;
  };
  std::size_t c = s.find_last_of(".,");
  if (c == std::string::npos) {
    whole = s;
  } else {
    char sep = s[c];
    char other = sep == '.' ? ',' : '.';
    bool decimal_point;
    if (s.find(other) != std::string::npos) {
      decimal_point = true;
    } else if (s.find(sep) != c) {
      decimal_point = false;  // two or more: thousands
    } else {
      // "0,125" is never a thousand: a leading group of zeros is a decimal
      // point, and the currency's decimals then decide.
      bool zero_group = c > 0 && s.find_first_not_of('0') == c;
      decimal_point = decimals == 3 || s.size() - c - 1 != 3 || zero_group;
    }
    if (decimal_point) {
      whole = without_separators(std::string_view(s).substr(0, c));
      fraction = s.substr(c + 1);
    } else {
      whole = without_separators(s);
    }
  }
  const auto d = static_cast<std::size_t>(decimals);
  if (fraction.size() > d) {
    if (fraction.find_first_not_of('0', d) != std::string::npos)
      return fail(util::format_text(texts::kRowTooManyDecimals, {cell, currency}));
    fraction.resize(d);
  }
  if (!fraction.empty()) fraction.append(d - fraction.size(), '0');
  auto whole_value = read_signed(whole);
  auto fraction_value = read_signed(fraction);
  if (!whole_value || !fraction_value) return not_amount();
  std::int64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  std::int64_t amount = 0;
  if (__builtin_mul_overflow(*whole_value, scale, &amount) ||
      __builtin_add_overflow(amount, *fraction_value, &amount) ||
      (negative && amount == std::numeric_limits<std::int64_t>::min()))
    return fail(util::format_text(texts::kRowTooLarge, {cell}));
  return negative ? -amount : amount;
}

}  // namespace

Result<std::int64_t> parse_csv_amount(std::string_view cell, std::string_view currency) {
  if (std::none_of(cell.begin(), cell.end(), is_ascii_digit))
    return fail(util::format_text(texts::kRowNotAmount, {cell}));
  if (auto other = other_currency_in_cell(cell, currency))
    return fail(util::format_text(texts::kRowOtherCurrency, {cell, *other, currency}));
  return read_amount(cell, currency_decimals(currency), currency);
}

bool amount_cell_owes_nothing(std::string_view cell) {
  // Three decimals, the most any currency has: only the sign and whether it
  // is zero matter here.
  auto amount = read_amount(cell, 3, "");
  return amount && *amount <= 0;
}

Result<RowAmount> parse_row_amount(const std::vector<std::string>& cells, const Mapping& mapping) {
  const std::string* currency_cell = cell_at(cells, mapping.currency);
  std::string currency = ascii_upper(util::trim_unicode_space(
      currency_cell && !currency_cell->empty() ? *currency_cell : mapping.default_currency));
  bool code_ok = currency.size() == 3;
  for (char ch : currency) code_ok = code_ok && ch >= 'A' && ch <= 'Z';
  if (!code_ok) return fail(util::format_text(texts::kRowBadCurrency, {currency}));

  const std::string* amount_cell = cell_at(cells, mapping.amount);
  if (!amount_cell || amount_cell->empty()) return fail(std::string(texts::kRowNoAmount));
  TRY(amount, parse_csv_amount(*amount_cell, currency));
  return RowAmount{amount, std::move(currency)};
}

Result<Invoice> parse_csv_invoice_row(const std::vector<std::string>& cells,
                                      const Mapping& mapping) {
  const std::string* number = cell_at(cells, mapping.number);
  if (!number || number->empty()) return fail(std::string(texts::kRowNoNumber));
  TRY(amount, parse_row_amount(cells, mapping));

  std::optional<Date> due;
  if (const std::string* due_cell = cell_at(cells, mapping.due); due_cell && !due_cell->empty()) {
    TRY(date, parse_csv_date(*due_cell, mapping.date_order));
    due = date;
  }
  bool open = true;
  if (const std::string* paid = cell_at(cells, mapping.paid); paid && !paid->empty()) {
    TRY(is_paid, parse_paid_cell(*paid));
    open = !is_paid;
  }
  std::optional<std::string> email;
  if (const std::string* e = cell_at(cells, mapping.email); e && !e->empty()) {
    if (!mail::is_email_address(*e)) return fail(util::format_text(texts::kRowBadEmail, {*e}));
    email = *e;
  }
  std::optional<std::string> customer;
  if (const std::string* c = cell_at(cells, mapping.customer); c && !c->empty()) customer = *c;

  Invoice inv;
  inv.source = "csv";
  inv.id = *number;
  inv.number = *number;
  inv.customer_name = std::move(customer);
  inv.email = std::move(email);
  inv.amount_minor = amount.minor;
  inv.currency = std::move(amount.currency);
  inv.due = due;
  inv.open = open;
  return inv;
}

}  // namespace tamsolix::invoices
