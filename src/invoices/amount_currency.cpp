#include "invoices/amount_currency.h"

#include <glib.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tamsolix::invoices {
namespace {

struct CurrencySign {
  std::string_view sign;
  std::string_view codes;  // blank-separated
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

std::size_t char_size(gunichar c) {
  return static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr));
}

std::string folded(std::string_view text) {
  gchar* fold = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
  std::string out(fold);
  g_free(fold);
  return out;
}

// The signs of one character as written; the longer ones case-folded, the
// currencies of signs that fold alike ("Fr" and "FR") joined.
struct SignTable {
  std::unordered_map<std::string_view, std::string_view> single;
  std::unordered_map<std::string, std::string> longer;
  std::size_t longest = 1;  // in characters
};

const SignTable& sign_table() {
  static const SignTable table = [] {
    SignTable t;
    for (const auto& s : kCurrencySigns) {
      const auto chars = static_cast<std::size_t>(
          g_utf8_strlen(s.sign.data(), static_cast<gssize>(s.sign.size())));
      if (chars == 1) {
        t.single.emplace(s.sign, s.codes);
        continue;
      }
      t.longest = std::max(t.longest, chars);
      std::string& codes = t.longer[folded(s.sign)];
      for (std::size_t at = 0; at + 3 <= s.codes.size(); at += 4) {
        std::string_view code = s.codes.substr(at, 3);
        if (!lists(codes, code)) codes += (codes.empty() ? "" : " ") + std::string(code);
      }
    }
    return t;
  }();
  return table;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool only_latin_letters(std::string_view sign) {
  return std::all_of(sign.begin(), sign.end(), is_ascii_letter);
}

// A sign stands at `at` as one of its own: where it begins or ends with a
// letter, no letter joins it there. It may carry the dot of an abbreviation
// ("Rs.", "грн.", "S/.").
std::optional<CurrencyMark> sign_mark(std::string_view text, std::size_t at, std::size_t end,
                                      std::string_view codes) {
  std::string_view sign = text.substr(at, end - at);
  if (letter_starts_at(sign, 0) && letter_ends_at(text, at)) return std::nullopt;
  const bool final_letter = letter_ends_at(sign, sign.size());
  if (final_letter && letter_starts_at(text, end)) return std::nullopt;
  CurrencyMark mark;
  mark.size = sign.size() + (end < text.size() && text[end] == '.' ? 1 : 0);
  mark.codes = std::string(codes);
  mark.names_one = codes.size() == 3 && !only_latin_letters(sign);
  return mark;
}

// The longest sign at `at`. Each of the next characters is folded once: a
// case fold works character by character, so the prefixes of the folded text
// are the folds of the shorter pieces.
std::optional<CurrencyMark> sign_at(std::string_view text, std::size_t at) {
  const SignTable& table = sign_table();
  std::vector<std::size_t> ends;       // byte end in `text` after 1, 2, ... characters
  std::vector<std::size_t> fold_ends;  // the same in the folded piece
  std::string fold;
  for (std::size_t end = at; ends.size() < table.longest;) {
    auto c = char_at(text, end);
    if (!c) break;
    end += char_size(*c);
    ends.push_back(end);
    // A blank inside a sign ("F CFA") is any blank, as in the table.
    fold += g_unichar_isspace(*c) ? " " : folded(text.substr(end - char_size(*c), char_size(*c)));
    fold_ends.push_back(fold.size());
  }
  for (std::size_t n = ends.size(); n >= 2; --n) {
    auto found = table.longer.find(fold.substr(0, fold_ends[n - 1]));
    if (found == table.longer.end()) continue;
    if (auto mark = sign_mark(text, at, ends[n - 1], found->second)) return mark;
  }
  if (ends.empty()) return std::nullopt;
  auto found = table.single.find(text.substr(at, ends[0] - at));
  if (found == table.single.end()) return std::nullopt;
  return sign_mark(text, at, ends[0], found->second);
}

// Codes that, written in lower case, are English words a cell may hold.
constexpr std::string_view kCodeWords[] = {"all", "bam", "bob", "cad", "cup", "gel", "mad",
                                           "mop", "pen", "rub", "sos", "top", "try"};

std::optional<CurrencyMark> code_at(std::string_view text, std::size_t at) {
  if (at + 3 > text.size()) return std::nullopt;
  std::string_view word = text.substr(at, 3);
  if (!std::all_of(word.begin(), word.end(), is_ascii_letter)) return std::nullopt;
  if (letter_ends_at(text, at) || letter_starts_at(text, at + 3)) return std::nullopt;
  std::string code(word);
  for (char& c : code) c = static_cast<char>(g_ascii_toupper(c));
  if (!lists(kCurrencyCodes, code)) return std::nullopt;
  const bool lower = std::all_of(word.begin(), word.end(), is_ascii_lower);
  if (lower &&
      std::find(std::begin(kCodeWords), std::end(kCodeWords), word) != std::end(kCodeWords))
    return std::nullopt;
  return CurrencyMark{3, std::move(code), true};
}

}  // namespace

std::optional<unsigned> char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
  return c;
}

// A mark that belongs to a letter counts as one: a sign made of letters
// counts only as a word of its own ("R" is no rand inside "Rs").
bool letter_starts_at(std::string_view text, std::size_t at) {
  auto c = char_at(text, at);
  return c && (g_unichar_isalpha(*c) || g_unichar_ismark(*c));
}

bool letter_ends_at(std::string_view text, std::size_t at) {
  if (at == 0 || at > text.size()) return false;
  const char* prev = g_utf8_find_prev_char(text.data(), text.data() + at);
  return prev && letter_starts_at(text.substr(0, at), static_cast<std::size_t>(prev - text.data()));
}

std::optional<CurrencyMark> currency_mark_at(std::string_view text, std::size_t at) {
  if (auto sign = sign_at(text, at)) return sign;
  return code_at(text, at);
}

bool is_currency_code(std::string_view code) {
  return code.size() == 3 && lists(kCurrencyCodes, code);
}

bool mark_writes(const CurrencyMark& mark, std::string_view currency) {
  return lists(mark.codes, currency);
}

}  // namespace tamsolix::invoices
