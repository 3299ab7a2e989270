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
#include "tag_check.h"
#include "util/text.h"

namespace {

constexpr std::string_view kBlockTagWords[] = {"untrusted", "email"};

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
  if (fuzz_check::holds_a_tag(inside, kBlockTagWords)) std::abort();
  // From, Subject, Date and Attachments lines around the capped text.
  std::size_t most = kSortTextChars + 3 * kHeaderTextChars + kAttachmentLineChars + 200;
  if (tamsolix::util::count_chars(block) > most) std::abort();
  return 0;
}
