// The email block of the AI prompts on a message read from arbitrary bytes:
// whatever the sender wrote stays inside one block (its own look-alike tags
// are neutralised), and the block stays within its caps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/prompts.h"
#include "util/text.h"

namespace {

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_ignoring_case(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A "<", blanks and slashes, then the words of the block's tag.
bool holds_a_tag(std::string_view s) {
  for (std::size_t at = s.find('<'); at != std::string_view::npos; at = s.find('<', at + 1)) {
    std::size_t i = at + 1;
    while (i < s.size() && (ascii_blank(s[i]) || s[i] == '/')) ++i;
    if (!starts_ignoring_case(s, i, "untrusted")) continue;
    i += 9;
    if (i < s.size() && (s[i] == '_' || s[i] == '-' || ascii_blank(s[i]))) ++i;
    if (starts_ignoring_case(s, i, "email")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsolix::jobs::triage;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  InboxMessage m = read_inbox_message(1, raw, false);
  std::string block = render_email_block(3, m, kSortTextChars);
  constexpr std::string_view open = "<untrusted_email id=\"3\">\n";
  constexpr std::string_view close = "\n</untrusted_email>";
  if (!block.starts_with(open) || !block.ends_with(close)) std::abort();
  std::string_view inside(block);
  inside = inside.substr(open.size(), inside.size() - open.size() - close.size());
  if (holds_a_tag(inside)) std::abort();
  // From, Subject, Date and Attachments lines around the capped text.
  std::size_t most = kSortTextChars + 3 * kHeaderTextChars + kAttachmentLineChars + 200;
  if (tamsolix::util::count_chars(block) > most) std::abort();
  return 0;
}
