#include "invoices/amount_currency.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tamsolix::invoices {
namespace {

struct CurrencySign {
  std::string_view sign;
  std::string_view codes;  // blank-separated; the first is the one named
};

// kCurrencySigns and kCurrencyCodes, written at build time from ICU's locale
// data (cmake/currency_signs.cpp): every sign in use, with every currency
// that writes it, and every current ISO 4217 code.
#include "currency_signs.inc"

bool lists(std::string_view codes, std::string_view code) {
  for (std::size_t at = 0; at + 3 <= codes.size(); at += 4) {
    if (codes.substr(at, 3) == code) return true;
  }
  return false;
}

// A letter of any script, or a mark that belongs to one: a sign made of
// letters counts only as a word of its own ("R" is no rand inside "Rs").
bool is_letter(gunichar c) { return g_unichar_isalpha(c) || g_unichar_ismark(c); }

bool letter_starts_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  return c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && is_letter(c);
}

bool letter_ends_at(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && at - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return start < at && letter_starts_at(text.substr(0, at), start);
}

// Whether `sign` stands in the cell at `at` as a sign of its own: where it
// begins or ends with a letter, no letter joins it there.
bool sign_at(std::string_view cell, std::size_t at, std::string_view sign) {
  if (cell.substr(at, sign.size()) != sign) return false;
  if (letter_starts_at(sign, 0) && letter_ends_at(cell, at)) return false;
  if (letter_ends_at(sign, sign.size()) && letter_starts_at(cell, at + sign.size())) return false;
  return true;
}

// The signs by their first byte, the longest first, so that at each place of
// a cell the longest sign wins ("CA$" over "$", "Rs" over "R").
using SignIndex = std::array<std::vector<const CurrencySign*>, 256>;
const SignIndex& signs_by_first_byte() {
  static const SignIndex index = [] {
    SignIndex out;
    for (const auto& s : kCurrencySigns) out[static_cast<unsigned char>(s.sign[0])].push_back(&s);
    for (auto& list : out) {
      std::stable_sort(list.begin(), list.end(), [](const CurrencySign* a, const CurrencySign* b) {
        return a->sign.size() > b->sign.size();
      });
    }
    return out;
  }();
  return index;
}

// The first sign in the cell that no currency of the row writes.
std::optional<std::string> other_sign(std::string_view cell, std::string_view currency) {
  const SignIndex& index = signs_by_first_byte();
  for (std::size_t at = 0; at < cell.size();) {
    const CurrencySign* found = nullptr;
    for (const CurrencySign* s : index[static_cast<unsigned char>(cell[at])]) {
      if (sign_at(cell, at, s->sign)) {
        found = s;
        break;
      }
    }
    if (!found) {
      ++at;
      continue;
    }
    if (!lists(found->codes, currency)) return std::string(found->codes.substr(0, 3));
    at += found->sign.size();
  }
  return std::nullopt;
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// The first word of exactly three capitals that is a currency code other
// than `currency`. Only capitals: "all", "top" or "net" beside an amount are
// words, not the currencies ALL and TOP.
std::optional<std::string> other_code(std::string_view cell, std::string_view currency) {
  for (std::size_t at = 0; at + 3 <= cell.size(); ++at) {
    std::string_view word = cell.substr(at, 3);
    if (!std::all_of(word.begin(), word.end(), is_capital)) continue;
    if (letter_ends_at(cell, at) || letter_starts_at(cell, at + 3)) continue;
    if (word != currency && lists(kCurrencyCodes, word)) return std::string(word);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> other_currency_in_cell(std::string_view cell,
                                                  std::string_view currency) {
  if (auto sign = other_sign(cell, currency)) return sign;
  return other_code(cell, currency);
}

}  // namespace tamsolix::invoices
