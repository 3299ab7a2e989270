#include "util/text.h"

#include <charconv>

namespace tamsolix::util {
namespace {

// Length in bytes of the UTF-8 sequence that starts at `i`; a byte that does not
// start a well-formed sequence counts alone, so a cut never lands inside one.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0x80   ? 1
                    : lead < 0xC2 ? 1
                    : lead < 0xE0 ? 2
                    : lead < 0xF0 ? 3
                    : lead < 0xF5 ? 4
                                  : 1;
  if (len == 1 || i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when there is none.
std::size_t strict_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t len = sequence_length(text, i);
  if (len == 1) return 0;
  // The second byte's range is what rules out the overlong, surrogate and
  // too-large forms of each lead byte.
  unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return len;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = strict_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::string format_fixed(double value, int decimals) {
  char buf[400];  // the largest double in fixed notation has 309 digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, ec == std::errc() ? end : buf);
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    i += sequence_length(text, i);
  }
  return std::string(text.substr(0, i));
}

std::string quote_start(std::string_view value) {
  constexpr std::size_t kQuotedChars = 100;
  std::string start = truncate_chars(value, kQuotedChars);
  if (start.size() < value.size()) start += "\u2026";
  return start;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++count;
  return count;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The character whose sequence starts at `i`, with its length; a byte that
// does not start a well-formed sequence stands for itself and is no space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  len = sequence_length(text, i);
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (len == 1) return byte(0) < 0x80 ? byte(0) : 0xFFFD;
  char32_t c = byte(0) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // A text that ends in an ASCII character other than a space has no trailing
  // run (every byte of a longer UTF-8 sequence is above 0x7F): no second walk.
  const auto last = static_cast<unsigned char>(text.empty() ? ' ' : text.back());
  if (begin < text.size() && last < 0x80 && last != ' ' && (last < 0x09 || last > 0x0D))
    return text.substr(begin);
  // Walk forward once more to find where the trailing run of spaces starts.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t len = 0;
    bool space = is_white_space(decode_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

bool has_unicode_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (is_white_space(decode_at(text, i, len))) return true;
    i += len;
  }
  return false;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    bool space = is_white_space(decode_at(text, i, len));
    if (space) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (auto piece : split_unicode_space(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out += *next++;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace tamsolix::util
