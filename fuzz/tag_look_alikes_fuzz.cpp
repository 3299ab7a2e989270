// The look-alike neutraliser on arbitrary bytes, for the tag of each block of
// outsiders' text: the triage prompts' mail block, the assistant connector's
// marker and the customer name in a reminder prompt. Each of those puts the
// neutraliser's result inside its tags as its last step, so no tag a reader
// could take for the block's own is left in what it wraps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "tag_check.h"
#include "util/tag_look_alikes.h"

namespace {

constexpr std::string_view kMailBlock[] = {"untrusted", "email"};
constexpr std::string_view kAssistantMarker[] = {"untrusted", "email", "text"};
constexpr std::string_view kCustomerName[] = {"customer", "name"};

struct Tag {
  std::span<const std::string_view> words;
  std::string_view replacement;
};

const Tag kTags[] = {
    {kMailBlock, "quoted-email"},
    {kAssistantMarker, "quoted-email-text"},
    {kCustomerName, "quoted-name"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (const Tag& tag : kTags) {
    std::string neutral =
        tamsolix::util::neutralise_tag_look_alikes(raw, tag.words, tag.replacement);
    if (fuzz_check::holds_a_tag(neutral, tag.words)) std::abort();
  }
  return 0;
}
