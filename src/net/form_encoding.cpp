/*
 * Turns text and name/value pairs into form-encoded text and back. Encoding works byte by byte,
 * and form_encode_pairs joins the results with '=' and '&', which form_encode escapes inside a
 * name or value. form_decode therefore splits at the separators first and hands both sides to
 * decode_part afterwards, so an escaped '&' stays part of its value.
 */
#include "net/form_encoding.h"

#include <charconv>
#include <optional>

#include "util/text.h"

namespace tamsolix::net {
namespace {

// The byte of the escape "%XX" at part[i], or none.
std::optional<char> escaped_byte(std::string_view part, std::size_t i) {
  if (i + 2 >= part.size()) return std::nullopt;
  unsigned value = 0;
  const char* first = part.data() + i + 1;
  auto [end, ec] = std::from_chars(first, first + 2, value, 16);
  // from_chars also succeeds after a single digit: for "%4g" it stops at the 'g', so end has to be
  // checked too.
  if (ec != std::errc() || end != first + 2) return std::nullopt;
  return static_cast<char>(value);
}

std::string decode_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '+') {
      out += ' ';
    } else if (auto byte = c == '%' ? escaped_byte(part, i) : std::nullopt) {
      out += *byte;
      i += 2;
    } else {
      out += c;
    }
  }
  // Repair waits for the whole part, because the two bytes of "%C3%A9" are valid UTF-8 only
  // together.
  return util::to_valid_utf8(out);
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // unsigned keeps c >> 4 within 0 to 15: byte 0xC3 gives kHex[12] and kHex[3], "C3".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A pair adds at least '=', so out is empty just before the first one, even when names are
    // empty.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

FormPairs form_decode(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_part(name), decode_part(value));
  }
  return pairs;
}

}  // namespace tamsolix::net
