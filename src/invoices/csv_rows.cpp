#include "invoices/csv_rows.h"

#include <glib.h>

#include <algorithm>
#include <initializer_list>
#include <limits>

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
  if (!parts) return fail(util::format_text(texts::kRowNotDate, {util::quote_start(cell)}));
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
    return fail(util::format_text(texts::kRowNotRealDate, {util::quote_start(cell)}));
  Date date{std::chrono::year(static_cast<int>(year)),
            std::chrono::month(static_cast<unsigned>(month)),
            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return fail(util::format_text(texts::kRowNotRealDate, {util::quote_start(cell)}));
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
  return fail(util::format_text(texts::kRowBadPaid, {util::quote_start(cell)}));
}

std::string row_currency(const std::vector<std::string>& cells, const Mapping& mapping) {
  const std::string* currency_cell = cell_at(cells, mapping.currency);
  return ascii_upper(util::trim_unicode_space(
      currency_cell && !currency_cell->empty() ? *currency_cell : mapping.default_currency));
}

Result<RowAmount> parse_row_amount(const std::vector<std::string>& cells, const Mapping& mapping) {
  std::string currency = row_currency(cells, mapping);
  bool code_ok = currency.size() == 3;
  for (char ch : currency) code_ok = code_ok && ch >= 'A' && ch <= 'Z';
  if (!code_ok)
    return fail(util::format_text(texts::kRowBadCurrency, {util::quote_start(currency)}));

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
    if (!mail::is_email_address(*e))
      return fail(util::format_text(texts::kRowBadEmail, {util::quote_start(*e)}));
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
