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

}  // namespace tamsolix::util
