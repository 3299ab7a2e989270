#include "util/tag_look_alikes.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "util/zero_width.h"

namespace tamsolix::util {
namespace {

// One character of the text as a reader would take it, folded to the form the
// matcher compares, and the bytes of the text it stands for.
struct Unit {
  char32_t c;
  std::size_t begin, end;
};

struct Decoded {
  char32_t c;
  std::size_t length;  // bytes of the text it takes
};

// "i" and "l" are drawn alike in many fonts, and so are "1" and "|"; "o"
// and "0" too.
bool same_letter(char32_t c, char want) {
  auto thin = [](char32_t x) { return x == 'i' || x == 'l' || x == '1' || x == '|'; };
  auto round = [](char32_t x) { return x == 'o' || x == '0'; };
  auto w = static_cast<char32_t>(want);
  return c == w || (thin(c) && thin(w)) || (round(c) && round(w));
}

// Whether the bytes at `at` spell `word` as written, letter case aside.
bool spells_at(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (!same_letter(static_cast<char32_t>(g_ascii_tolower(s[at + i])), word[i])) return false;
  }
  return true;
}

int hex_value(char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; }

// The number of at most `most` digits at `at` in `base` (10 or 16), and how
// many digits it took; none without a digit. A number past the last
// character is 0x110000. The digits end where the tag's first `word`
// begins: "&#x3ccustomer" is read as "<" and "customer" as well as it is
// read as U+03CC and "ustomer", and only the first holds the word.
std::optional<std::pair<std::uint32_t, std::size_t>> number_at(std::string_view s, std::size_t at,
                                                               int base, std::size_t most,
                                                               std::string_view word) {
  std::uint32_t value = 0;
  std::size_t n = 0;
  while (at + n < s.size() && n < most && !spells_at(s, at + n, word)) {
    char c = s[at + n];
    int digit = base == 16 ? hex_value(c) : (g_ascii_isdigit(c) ? c - '0' : -1);
    if (digit < 0) break;
    value = std::min<std::uint32_t>(
        value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit), 0x110000);
    ++n;
  }
  if (n == 0) return std::nullopt;
  return std::pair(value, n);
}

bool is_scalar(std::uint32_t c) { return c > 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Named references that stand for a bracket, a separator or the ampersand of
// a reference written twice ("&amp;lt;").
struct Named {
  std::string_view name;
  char32_t c;
};
constexpr std::array kNamed = {
    Named{"lt", '<'},        Named{"gt", '>'},      Named{"sol", '/'},     Named{"bsol", '\\'},
    Named{"lowbar", '_'},    Named{"hyphen", '-'},  Named{"dash", 0x2010}, Named{"amp", '&'},
    Named{"nbsp", 0xA0},     Named{"period", '.'},  Named{"colon", ':'},   Named{"lsaquo", 0x2039},
    Named{"rsaquo", 0x203A}, Named{"lang", 0x27E8}, Named{"rang", 0x27E9}, Named{"langle", 0x27E8},
    Named{"rangle", 0x27E9},
};

// A character reference's body after its "&": "#60;", "#x3c", "lt;", "lt".
std::optional<Decoded> reference_body(std::string_view s, std::size_t at, std::string_view word) {
  if (at < s.size() && s[at] == '#') {
    bool hex = at + 1 < s.size() && (s[at + 1] == 'x' || s[at + 1] == 'X');
    std::size_t digits = at + 1 + (hex ? 1 : 0);
    // Leading zeros are allowed in any number.
    auto number = number_at(s, digits, hex ? 16 : 10, 16, word);
    if (!number || !is_scalar(number->first)) return std::nullopt;
    std::size_t end = digits + number->second;
    if (end < s.size() && s[end] == ';') ++end;
    return Decoded{number->first, end - at};
  }
  std::size_t end = at;
  while (end < s.size() && end - at < 8 && g_ascii_isalpha(s[end])) ++end;
  std::string name(s.substr(at, end - at));
  for (char& c : name) c = g_ascii_tolower(c);
  for (const Named& named : kNamed) {
    if (name == named.name) return Decoded{named.c, end - at + (end < s.size() && s[end] == ';')};
  }
  // Browsers read "&lt" and "&gt" before any letter without their ";".
  if (name.starts_with("lt") || name.starts_with("gt"))
    return Decoded{name[0] == 'l' ? U'<' : U'>', 2};
  return std::nullopt;
}

// A reference ("&lt;", "&#60;", "&amp;lt;"), a URL escape ("%3C") or a
// script escape ("\u003c", "\x3c") at `at`; none when there is none.
std::optional<Decoded> escape_at(std::string_view s, std::size_t at, std::string_view word) {
  char c = s[at];
  if (c == '&') {
    std::optional<Decoded> d = reference_body(s, at + 1, word);
    if (!d) return std::nullopt;
    std::size_t length = 1 + d->length;
    // "&amp;lt;" is "&lt;" written for a page that shows it.
    while (d->c == '&') {
      std::optional<Decoded> next = reference_body(s, at + length, word);
      if (!next) break;
      d = next;
      length += next->length;
    }
    return Decoded{d->c, length};
  }
  if (c == '%') {
    auto number = number_at(s, at + 1, 16, 2, word);
    if (number && number->second == 2 && number->first < 0x80 && number->first > 0)
      return Decoded{number->first, 3};
    return std::nullopt;
  }
  if (c == '\\' && at + 1 < s.size() && (s[at + 1] == 'u' || s[at + 1] == 'x')) {
    std::size_t want = s[at + 1] == 'u' ? 4 : 2;
    auto number = number_at(s, at + 2, 16, want, word);
    if (number && number->second == want && is_scalar(number->first))
      return Decoded{number->first, 2 + want};
  }
  return std::nullopt;
}

// Letters of other scripts drawn as the Latin letters of the tags' words.
constexpr std::array<std::pair<char32_t, char>, 30> kLookAlikes = {{
    {0x0430, 'a'}, {0x03B1, 'a'}, {0x0251, 'a'}, {0x0441, 'c'}, {0x03F2, 'c'}, {0x0501, 'd'},
    {0x0435, 'e'}, {0x04BD, 'e'}, {0x03B5, 'e'}, {0x0456, 'i'}, {0x03B9, 'i'}, {0x0131, 'i'},
    {0x0269, 'i'}, {0x04CF, 'l'}, {0x01C0, 'l'}, {0x043C, 'm'}, {0x043F, 'n'}, {0x0578, 'n'},
    {0x03B7, 'n'}, {0x043E, 'o'}, {0x03BF, 'o'}, {0x0585, 'o'}, {0x0433, 'r'}, {0x0455, 's'},
    {0x0442, 't'}, {0x03C4, 't'}, {0x03C5, 'u'}, {0x057D, 'u'}, {0x0445, 'x'}, {0x03C7, 'x'},
}};

char32_t look_alike_of(char32_t c) {
  for (const auto& [from, to] : kLookAlikes) {
    if (c == from) return static_cast<char32_t>(to);
  }
  return c;
}

// Appends the folded form of `c`: lower case, compatibility forms as their
// plain letters ("＜" as "<", "𝐮" as "u"), look-alike letters as Latin ones;
// a white space as a blank, and nothing for a zero-width character.
void fold(char32_t c, std::size_t begin, std::size_t end, std::vector<Unit>& out) {
  if (c < 0x80) {
    out.push_back({static_cast<char32_t>(g_ascii_tolower(static_cast<char>(c))), begin, end});
    return;
  }
  if (g_unichar_isspace(c)) {
    out.push_back({U' ', begin, end});
    return;
  }
  if (is_zero_width(c)) return;
  char utf8[8];
  int length = g_unichar_to_utf8(c, utf8);
  std::unique_ptr<char, decltype(&g_free)> normal(g_utf8_normalize(utf8, length, G_NORMALIZE_NFKC),
                                                  &g_free);
  if (!normal) return;
  std::unique_ptr<char, decltype(&g_free)> folded(g_utf8_casefold(normal.get(), -1), &g_free);
  for (const char* p = folded.get(); *p; p = g_utf8_next_char(p)) {
    gunichar f = g_utf8_get_char(p);
    if (!is_zero_width(f)) out.push_back({look_alike_of(f), begin, end});
  }
}

// The text as units; `word`, the tag's first word, is kept whole where an
// escape's digits would take its first letters.
std::vector<Unit> units_of(std::string_view s, std::string_view word) {
  std::vector<Unit> out;
  out.reserve(s.size());
  std::size_t at = 0;
  const std::size_t size = s.size();
  while (at < size) {
    char b = s[at];
    // Most of a mail is ASCII that stands for itself.
    if (static_cast<unsigned char>(b) < 0x80 && b != '&' && b != '%' && b != '\\') {
      out.push_back({static_cast<char32_t>(g_ascii_tolower(b)), at, at + 1});
      ++at;
      continue;
    }
    if (auto escape = escape_at(s, at, word)) {
      std::size_t end = at + escape->length;
      fold(escape->c, at, end, out);
      at = end;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(s.data() + at, static_cast<gssize>(size - at));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back({U'\uFFFD', at, at + 1});  // a byte that is not UTF-8: a mark
      ++at;
      continue;
    }
    auto next = static_cast<std::size_t>(g_utf8_next_char(s.data() + at) - s.data());
    fold(c, at, next, out);
    at = next;
  }
  return out;
}

bool is_opening(char32_t c) {
  return c == '<' || c == 0x2039 || c == 0x3008 || c == 0x27E8 || c == 0x02C2 || c == 0x1438 ||
         c == 0x276E || c == 0x29FC;
}

bool is_closing(char32_t c) {
  return c == '>' || c == 0x203A || c == 0x3009 || c == 0x27E9 || c == 0x02C3 || c == 0x1433 ||
         c == 0x276F || c == 0x29FD;
}

bool is_separator(char32_t c) { return !g_unichar_isalnum(c); }

// The end of `word` when the units at `at` spell it; none otherwise.
std::optional<std::size_t> word_at(const std::vector<Unit>& u, std::size_t at,
                                   std::string_view word) {
  for (char want : word) {
    if (at >= u.size() || !same_letter(u[at].c, want)) return std::nullopt;
    ++at;
  }
  return at;
}

// The end of the last of `words` when the units at `at` spell them, with
// marks or nothing between each two; none otherwise.
std::optional<std::size_t> words_at(const std::vector<Unit>& u, std::size_t at,
                                    std::span<const std::string_view> words) {
  std::optional<std::size_t> end = word_at(u, at, words.front());
  for (std::string_view word : words.subspan(1)) {
    if (!end) break;
    std::size_t between = *end;
    while (between < u.size() && is_separator(u[between].c)) ++between;
    end = word_at(u, between, word);
  }
  return end;
}

}  // namespace

std::string neutralise_tag_look_alikes(std::string_view text,
                                       std::span<const std::string_view> words,
                                       std::string_view replacement) {
  std::vector<Unit> u = units_of(text, words.front());
  std::string out;
  std::size_t copied = 0;  // bytes of `text` already in `out`
  for (std::size_t at = 0; at < u.size(); ++at) {
    if (!same_letter(u[at].c, words.front().front())) continue;
    auto end = words_at(u, at, words);
    if (!end) continue;
    // A bracket before the words, or after them, with only marks between.
    bool bracket = false;
    for (std::size_t k = at; k > 0 && is_separator(u[k - 1].c) && !bracket; --k)
      bracket = is_opening(u[k - 1].c);
    for (std::size_t k = *end; k < u.size() && is_separator(u[k].c) && !bracket; ++k)
      bracket = is_closing(u[k].c);
    if (!bracket) continue;
    std::size_t from = std::max(u[at].begin, copied);
    out.append(text, copied, from - copied);
    out += replacement;
    copied = u[*end - 1].end;
    at = *end - 1;
  }
  out.append(text, copied);
  return out;
}

}  // namespace tamsolix::util
