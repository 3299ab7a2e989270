#pragma once

// What a message holds when its text is blank: a forwarded message, signed
// or encrypted content, or other attachments. The reader cannot give the AI
// their words, so a message that holds only such parts is marked as not read
// and gets no reply drafted from its subject and file names alone. The same
// judgement serves a message read whole (its MIME parts) and one read in part
// (its structure as the server describes it).

#include <optional>
#include <string_view>
#include <vector>

namespace tamsolix::jobs::triage {

enum class PartContent {
  kNothing,    // a text part that is blank too, or a detached signature
  kForwarded,  // a message inside the message: its text is its own
  kSealed,     // opaque signed or encrypted content
  kOther,      // an attachment, an image, an invitation...
};

// One part besides the text: `type` is "type/subtype" in lower case, `name`
// its file name ("" when none), `attachment` whether it is marked as one.
PartContent part_content(std::string_view type, std::string_view name, bool attachment);

// Why a message whose text is blank gave the AI none, from what its parts
// hold; none when they hold nothing either: the message is empty as written.
std::optional<std::string_view> no_text_reason(const std::vector<PartContent>& parts);

}  // namespace tamsolix::jobs::triage
