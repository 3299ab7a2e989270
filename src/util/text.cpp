#include "util/text.h"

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

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    i += sequence_length(text, i);
  }
  return std::string(text.substr(0, i));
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

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    bool space = is_white_space(decode_at(text, i, len));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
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
