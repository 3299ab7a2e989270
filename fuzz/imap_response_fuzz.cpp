// libFuzzer target: IMAP server responses. The input is split the way the
// client reads it (lines, and after a line ending in "{n}" exactly n bytes of
// literal), then each response is parsed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap/imap_response.h"

namespace {

std::size_t literal_size(std::string_view line) {
  if (line.size() < 4 || line.substr(line.size() - 3) != "}\r\n") return 0;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return 0;
  std::size_t n = 0;
  for (std::size_t i = open + 1; i < line.size() - 3; ++i) {
    if (line[i] < '0' || line[i] > '9' || n > (1u << 20)) return 0;
    n = n * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    tamsolix::mail::imap::RawResponse raw;
    for (;;) {
      std::size_t lf = in.find('\n');
      std::size_t take = lf == std::string_view::npos ? in.size() : lf + 1;
      std::string_view line = in.substr(0, take);
      in.remove_prefix(take);
      raw.line.append(line);
      std::size_t n = literal_size(line);
      if (n == 0 || n > in.size()) break;
      raw.literals.emplace_back(in.substr(0, n));
      in.remove_prefix(n);
    }
    auto parsed = tamsolix::mail::imap::parse_response(std::move(raw));
    (void)parsed;
  }
  return 0;
}
