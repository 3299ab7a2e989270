// libFuzzer target: IMAP server responses. The input is split the way the
// client reads it (lines up to their LF, and after a line announcing a literal
// exactly that many bytes, within the client's own limits), then each
// response is parsed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap/imap_client.h"
#include "mail/imap/imap_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imap = tamsolix::mail::imap;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    imap::RawResponse raw;
    for (;;) {
      std::size_t lf = in.find('\n');
      std::size_t take = lf == std::string_view::npos ? in.size() : lf + 1;
      std::string_view line = in.substr(0, take);
      in.remove_prefix(take);
      raw.line.append(line);
      auto n = imap::announced_literal_size(line);
      if (!n || *n > imap::kMaxLiteralBytes || *n > in.size()) break;
      raw.literals.emplace_back(in.substr(0, static_cast<std::size_t>(*n)));
      in.remove_prefix(static_cast<std::size_t>(*n));
    }
    auto parsed = imap::parse_response(std::move(raw));
    (void)parsed;
  }
  return 0;
}
