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

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_ignoring_case(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The forms of "<" checked here, written out independently of the reader:
// the character, its references, and its full-width and small forms.
constexpr std::string_view kOpeners[] = {"<",     "&lt",          "&#60",        "&#060",
                                         "&#x3c", "\xEF\xBC\x9C", "\xEF\xB9\xA4"};

// Characters outside ASCII that stand between a "<" and the words unseen or
// as a mark: the full-width solidus, the no-break and ideographic spaces,
// the zero-width space, the byte order mark and the soft hyphen.
constexpr std::string_view kWideSeparators[] = {"\xEF\xBC\x8F", "\xC2\xA0",     "\xE3\x80\x80",
                                                "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC2\xAD"};

// Past any run of ASCII bytes that are not letters or digits (blanks,
// slashes, marks) and of the characters above.
std::size_t past_separators(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80 && !ascii_alnum(s[i])) {
      ++i;
      continue;
    }
    std::size_t before = i;
    for (std::string_view wide : kWideSeparators) {
      if (s.substr(i).starts_with(wide)) i += wide.size();
    }
    if (i == before) return i;
  }
  return i;
}

// A "<" in one of its forms, any separators, "untrusted", any separators,
// "email": a tag the AI could take for the block's own.
bool holds_a_tag(std::string_view s) {
  for (std::size_t at = 0; at < s.size(); ++at) {
    std::size_t i = std::string_view::npos;
    for (std::string_view opener : kOpeners) {
      if (starts_ignoring_case(s, at, opener)) i = at + opener.size();
    }
    if (i == std::string_view::npos) continue;
    i = past_separators(s, i);
    if (!starts_ignoring_case(s, i, "untrusted")) continue;
    i = past_separators(s, i + 9);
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
