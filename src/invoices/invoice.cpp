/*
 * Turns stored CSV invoices into the common Invoice shape and supplies the date and money rules
 * applied to it. Loading reads rows under the database lock and passes each due date through
 * parse_due_date, so later code sees either a real calendar day or none. Money stays in integer
 * minor units until format_money, which takes the number of decimals from currency_decimals. The
 * only state kept here is the date a test may fix, which overdue_today prefers to the clock.
 */
#include "invoices/invoice.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "util/local_time.h"

namespace tamsolix::invoices {
namespace {

// Days since 1970 of the date a test fixed; 0 while the clock decides.
std::atomic<std::int64_t> today_for_testing{0};

// Codes are listed in upper case, since currency_decimals upper-cases its input before comparing.
// A code moved between these lists changes what the same stored amount means: 1234 is 1,234 with
// no decimals, 12.34 with two and 1.234 with three.
constexpr std::array<std::string_view, 16> kZeroDecimal = {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF",
                                                           "KRW", "MGA", "PYG", "RWF", "UGX", "VND",
                                                           "VUV", "XAF", "XOF", "XPF"};
constexpr std::array<std::string_view, 5> kThreeDecimal = {"BHD", "JOD", "KWD", "OMR", "TND"};

// Expects an upper-case code. An empty result means there is no symbol, and format_money then
// writes the code itself.
std::string_view symbol_of(std::string_view code) {
  if (code == "EUR") return "€";
  if (code == "USD") return "$";
  if (code == "GBP") return "£";
  if (code == "JPY") return "¥";
  if (code == "INR") return "₹";
  return {};
}

// Compares with the ASCII range directly, so the locale has no say and bytes above 0x7F, negative
// where char is signed, are simply no digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json invoice_json(const Invoice& invoice) {
  Json j = Json::object();
  j["source"] = invoice.source;
  j["id"] = invoice.id;
  j["number"] = invoice.number;
  j["customerName"] = or_null(invoice.customer_name);
  j["email"] = or_null(invoice.email);
  j["amountMinor"] = invoice.amount_minor;
  j["currency"] = invoice.currency;
  // Both branches are wrapped in Json because the conditional needs one common type.
  j["due"] = invoice.due ? Json(format_date(*invoice.due)) : Json(nullptr);
  j["open"] = invoice.open;
  j["link"] = or_null(invoice.link);
  return j;
}

std::string format_date(Date date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

// The lock is held until the function returns, including the early returns of TRY, so the
// statement is never stepped without it. The link is left unset for CSV invoices.
Result<std::vector<Invoice>> load_csv_invoices(store::DataState& data) {
  auto db = data.lock_db();
  TRY(st, db->prepare("SELECT number, customer_name, email, amount_minor, currency, due_date, paid "
                      "FROM invoices WHERE source = 'csv' ORDER BY due_date, number"));
  std::vector<Invoice> rows;
  while (true) {
    TRY(more, st.step());
    if (!more) break;
    Invoice inv;
    inv.source = "csv";
    inv.number = st.text(0);
    // A CSV invoice has no separate id, so its number serves as one.
    inv.id = inv.number;
    inv.customer_name = st.optional_text(1);
    inv.email = st.optional_text(2);
    inv.amount_minor = st.int64(3);
    inv.currency = st.text(4);
    // A stored date that cannot be parsed loads as no due date rather than failing the whole list;
    // such an invoice is never overdue.
    inv.due = parse_due_date(st.optional_text(5));
    inv.open = st.int64(6) == 0;
    rows.push_back(std::move(inv));
  }
  return rows;
}

// Reads left to right with one shared index. The digit counts are upper bounds, so "2024-3-5" is
// accepted as 5 March 2024, and a leading sign is taken as well.
std::optional<Date> parse_due_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string& s = *text;
  // strptime's %Y takes up to four digits and %m/%d one or two; mirror that.
  std::size_t i = 0;
  // Reads at most max_digits digits from i and leaves i on the first character not used. False
  // means there was no digit at all. The cap also keeps the numbers small enough for the chrono
  // types below.
  auto read_number = [&](std::size_t max_digits, int& out) {
    std::size_t start = i;
    out = 0;
    while (i < s.size() && i - start < max_digits && is_digit(s[i]))
      out = out * 10 + (s[i++] - '0');
    return i > start;
  };
  int y = 0, m = 0, d = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (!read_number(4, y)) return std::nullopt;
  if (i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!read_number(2, m)) return std::nullopt;
  if (i >= s.size() || s[i++] != '-') return std::nullopt;
  if (!read_number(2, d)) return std::nullopt;
  // Leftover text is refused: in "2024-01-155" the day takes "15" and the last "5" remains.
  if (i != s.size()) return std::nullopt;
  Date date{std::chrono::year(negative ? -y : y), std::chrono::month(static_cast<unsigned>(m)),
            std::chrono::day(static_cast<unsigned>(d))};
  // Rejects numbers that fit the pattern but name no day, such as 2023-02-29 or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int currency_decimals(std::string_view currency) {
  std::string code = ascii_upper(currency);
  for (auto c : kZeroDecimal) {
    if (code == c) return 0;
  }
  for (auto c : kThreeDecimal) {
    if (code == c) return 3;
  }
  return 2;
}

// Splits the amount by a power of ten without floating point, so no cent is lost to rounding. For
// 123456 USD the scale is 100, the whole part 1234 and the fraction 56, giving "$1,234.56".
std::string format_money(std::int64_t amount_minor, std::string_view currency) {
  std::string code = ascii_upper(currency);
  int decimals = currency_decimals(code);
  // The magnitude as unsigned, so that the most negative amount has one too.
  std::uint64_t magnitude = amount_minor < 0 ? 0 - static_cast<std::uint64_t>(amount_minor)
                                             : static_cast<std::uint64_t>(amount_minor);
  std::uint64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  std::string whole = std::to_string(magnitude / scale);
  std::string number;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    // A comma goes in wherever the digits still to come are a multiple of three: for "1234" that
    // is before the "2".
    if (k > 0 && (whole.size() - k) % 3 == 0) number += ',';
    number += whole[k];
  }
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % scale);
    number += '.';
    // Restores the leading zeros that to_string drops: 1005 USD leaves a remainder of 5, written
    // as "05". The remainder is below the scale, so it never has more digits than decimals and the
    // subtraction cannot wrap.
    number.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    number += fraction;
  }
  std::string sign = amount_minor < 0 ? "-" : "";
  std::string_view symbol = symbol_of(code);
  if (code.size() == 3 && !symbol.empty()) return sign + std::string(symbol) + number;
  return sign + code + " " + number;
}

// The due day itself is not yet overdue, and a zero or negative amount never is.
bool is_overdue(const Invoice& invoice, Date today) {
  return invoice.due && invoice.open && invoice.amount_minor > 0 &&
         std::chrono::sys_days(*invoice.due) < std::chrono::sys_days(today);
}

// Negative when the due day is still ahead.
std::int64_t days_between(Date due, Date today) {
  return (std::chrono::sys_days(today) - std::chrono::sys_days(due)).count();
}

Date overdue_today() {
  // Loaded once, so the test for zero and the date built from it use the same value even if
  // another thread changes it in between.
  std::int64_t fixed = today_for_testing.load();
  if (fixed != 0) return Date(std::chrono::sys_days(std::chrono::days(fixed)));
  return util::local_date_of(std::chrono::system_clock::now());
}

void set_overdue_today_for_testing(std::optional<Date> today) {
  today_for_testing.store(today ? std::chrono::sys_days(*today).time_since_epoch().count() : 0);
}

}  // namespace tamsolix::invoices
