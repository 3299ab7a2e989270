#pragma once

// Why the AI got no words of a message whose text shows none: the text is
// blank, only a signature or only quoted mail, or its words are in parts the
// reader cannot give (a forwarded message, signed or encrypted content, an
// invitation, pictures, other attachments). Such a message is marked as not
// read and gets no reply drafted from its subject and file names alone; the
// reason says what the owner sees in it. The same judgement serves a message
// read whole (its MIME parts) and one read in part (its structure as the
// server describes it).

#include <optional>
#include <string_view>
#include <vector>

namespace tamsolix::jobs::triage {

enum class PartContent {
  kNothing,    // a text part, or a detached signature
  kForwarded,  // a message inside the message: its text is its own
  kSealed,     // opaque signed or encrypted content
  kCalendar,   // an invitation
  kPicture,    // an image, or an HTML text that shows pictures and no words
  kOther,      // any other attachment
};

// One part besides the text: `type` is "type/subtype" in lower case, `name`
// its file name ("" when none), `attachment` whether it is marked as one,
// `related` whether it stands in a multipart/related after its root. Such a
// picture is one the HTML text shows (a logo in a signature): it counts
// through that text, which shows pictures only when it renders to nothing.
PartContent part_content(std::string_view type, std::string_view name, bool attachment,
                         bool related);

// Whether a part of that type ("type/subtype", lower case) is the machine-
// readable half of a delivery or read report (multipart/report).
bool is_report_part(std::string_view type);

// What the text the AI would be given holds when it shows nothing: nothing
// was written, or what was written was cut as a signature (a phone footer
// too) or as quoted mail (an inline forward too).
enum class BlankText { kBlank, kSignature, kQuote };

// Why a message whose text shows nothing gave the AI none; none when its
// parts hold nothing either and its text was blank or a signature: the
// message is empty as written (its subject may say it all).
std::optional<std::string_view> no_text_reason(BlankText text,
                                               const std::vector<PartContent>& parts);

}  // namespace tamsolix::jobs::triage
