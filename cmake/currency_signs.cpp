// Build-time tool: writes the table of currency signs that an amount cell may
// be written in, from ICU's locale data, as C++ to include.
//
//   currency_signs <output.inc>
//
// For every current ISO 4217 currency it takes the symbol and the narrow
// symbol in every locale ICU knows ("€", "CA$", "zł", "Kč", "kr.", "R$", "$"),
// and lists each sign with every currency that writes it, the one that
// writes it in the most locales first (the one an amount cell is taken to
// name). It also writes the list of the codes themselves. Taken from ICU
// rather than written by hand, the table holds every sign in use and follows
// the data when it changes.
//
// A sign is cleaned as a cell would show it: no invisible format characters
// (the direction marks of the Arabic signs), no blanks at its ends, and no
// abbreviation dot after a final letter ("kr." is "kr": the dot separates
// nothing in a cell). A sign with a digit in it, or one that is just a code,
// is left out: codes are looked for on their own. A sign that starts with a
// small letter is also listed with a capital, as it stands at the start of a
// cell ("Kr. 1200.00").

#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Signs in everyday use that the locale data does not carry: the Swiss write
// "Fr." and "SFr." before an amount in francs, Japanese and Korean invoices
// write the yen and the won in their own script ("12,000円", "96,000원"),
// Ukrainian ones "грн.", Turkish ones "TL", and invoices in English from the
// Gulf "SR", "KD", "BD", "QR", "RO", "JD" or "Dhs" ("DH" in Morocco). Known,
// such a cell reads in its own currency and is refused in any other.
const std::pair<const char*, const char*> kEverydaySigns[] = {
    {"Fr", "CHF"},  {"SFr", "CHF"}, {"円", "JPY"}, {"원", "KRW"}, {"грн", "UAH"},
    {"TL", "TRY"},  {"SR", "SAR"},  {"KD", "KWD"}, {"BD", "BHD"}, {"QR", "QAR"},
    {"RO", "OMR"},  {"JD", "JOD"},  {"Dhs", "AED"}, {"Dh", "AED"}, {"DH", "MAD"}};

std::string utf8(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  return U_SUCCESS(status) ? out : std::string();
}

std::vector<UChar32> code_points(const UChar* text, int32_t length) {
  std::vector<UChar32> out;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(text, i, length, c);
    out.push_back(c);
  }
  return out;
}

std::u16string from_code_points(const std::vector<UChar32>& points) {
  std::u16string out;
  for (UChar32 c : points) {
    if (c > 0xFFFF) {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The sign as a cell would show it; empty when nothing visible is left.
std::vector<UChar32> cleaned(const UChar* text, int32_t length) {
  std::vector<UChar32> points;
  for (UChar32 c : code_points(text, length)) {
    if (u_charType(c) == U_FORMAT_CHAR) continue;
    points.push_back(u_isUWhiteSpace(c) ? U' ' : c);
  }
  while (!points.empty() && points.back() == U' ') points.pop_back();
  while (!points.empty() && points.front() == U' ') points.erase(points.begin());
  if (points.size() >= 2 && points.back() == U'.' && u_isalpha(points[points.size() - 2]))
    points.pop_back();
  return points;
}

bool has_ascii_digit(const std::vector<UChar32>& points) {
  return std::any_of(points.begin(), points.end(), [](UChar32 c) { return c >= '0' && c <= '9'; });
}

// A C++ string literal; the file is UTF-8 like every source, so the signs
// stay readable.
std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.inc>\n", argv[0]);
    return 2;
  }
  // Every current code counts, the uncommon ones (funds, metals) too; signs
  // are taken from the common ones only: the few signs of the others ("UP",
  // "DIP") are words no invoice writes for them.
  UErrorCode status = U_ZERO_ERROR;
  std::set<std::string> codes, common;
  for (uint32_t kind : {UCURR_COMMON, UCURR_UNCOMMON}) {
    UEnumeration* iso = ucurr_openISOCurrencies(kind | UCURR_NON_DEPRECATED, &status);
    while (const char* code = uenum_next(iso, nullptr, &status)) {
      codes.insert(code);
      if (kind == UCURR_COMMON) common.insert(code);
    }
    uenum_close(iso);
  }
  if (U_FAILURE(status) || common.empty()) {
    std::fprintf(stderr, "ICU lists no currencies: %s\n", u_errorName(status));
    return 1;
  }

  // sign -> code -> in how many locales the code is written with the sign
  std::map<std::string, std::map<std::string, int>> signs;
  auto count = [&](const std::vector<UChar32>& points, const std::string& code) {
    if (points.empty() || has_ascii_digit(points)) return;
    std::string sign = utf8(from_code_points(points));
    if (sign.empty() || codes.contains(sign)) return;
    ++signs[sign][code];
    if (u_islower(points.front())) {
      std::vector<UChar32> capital = points;
      capital.front() = u_totitle(capital.front());
      ++signs[utf8(from_code_points(capital))][code];
    }
  };
  const int32_t locales = uloc_countAvailable();
  for (int32_t l = -1; l < locales; ++l) {
    const char* locale = l < 0 ? "" : uloc_getAvailable(l);
    for (const auto& code : common) {
      UChar ucode[4];
      u_charsToUChars(code.c_str(), ucode, 4);
      for (UCurrNameStyle style : {UCURR_SYMBOL_NAME, UCURR_NARROW_SYMBOL_NAME}) {
        UErrorCode s = U_ZERO_ERROR;
        UBool is_choice = false;
        int32_t length = 0;
        const UChar* name = ucurr_getName(ucode, locale, style, &is_choice, &length, &s);
        if (U_FAILURE(s) || !name) continue;
        count(cleaned(name, length), code);
      }
    }
  }
  for (const auto& [sign, code] : kEverydaySigns) ++signs[sign][code];

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  UVersionInfo version;
  u_getVersion(version);
  char version_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, version_text);
  out << "// Written at build time by cmake/currency_signs.cpp from the locale data of ICU "
      << version_text << ".\n"
      << "// Each sign with the currencies that write it, the one that writes it in\n"
      << "// the most locales first; then every current ISO 4217 code.\n"
      << "inline constexpr CurrencySign kCurrencySigns[] = {\n";
  for (const auto& [sign, by_code] : signs) {
    std::vector<std::pair<std::string, int>> order(by_code.begin(), by_code.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (const auto& [code, n] : order) list += (list.empty() ? "" : " ") + code;
    out << "    {" << cpp_string(sign) << ", \"" << list << "\"},\n";
  }
  out << "};\n"
      << "inline constexpr std::string_view kCurrencyCodes =\n    \"";
  bool first = true;
  for (const auto& code : codes) {
    out << (first ? "" : " ") << code;
    first = false;
  }
  out << "\";\n";
  out.close();
  u_cleanup();
  if (!out) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
