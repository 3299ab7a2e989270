#pragma once

// The text of a message that a slow link cannot carry whole: found in the
// message's structure (BODYSTRUCTURE) and read as that part alone, so that
// an attachment or an HTML part before it cannot fill the bytes a run can
// wait for. The part read becomes a one-part message the reader takes like
// any other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/part_content.h"
#include "mail/imap/imap_response.h"

namespace tamsolix::jobs::triage {

struct TextPart {
  std::string section;   // "1", "2.1": as FETCH BODY[...] names it
  std::string type;      // "text/plain" or "text/html", lower case
  std::string charset;   // as the structure gave it; "" when none
  std::string encoding;  // Content-Transfer-Encoding, e.g. "base64"; "" when none
  std::uint64_t size = 0;  // its bytes as the structure counts them; 0 when not told
};

// Text parts a part read tries while those before were blank as written.
inline constexpr std::size_t kTextPartsTried = 4;

// The parts the reader would take the text of the whole message from, in the
// order it tries them: each text/plain part that is not an attachment, then
// each such text/html part. Empty when the structure has none or cannot be
// read. A forwarded message is one part: its insides are not looked into.
std::vector<TextPart> text_parts_of(const mail::imap::Value& structure);

// What each part of the message holds (part_content.h), in part order: the
// reader's judgement of a text that shows no words needs it.
std::vector<PartContent> part_contents_of(const mail::imap::Value& structure);

// Whether the message is a delivery or read report (multipart/report).
bool is_report_of(const mail::imap::Value& structure);

// The names of the attachments, in part order, as the reader gives them:
// RFC 2231 and RFC 2047 encodings decoded.
std::vector<std::string> attachment_names_of(const mail::imap::Value& structure);

// A one-part message of the message's header (its own Content-Type and
// Content-Transfer-Encoding replaced by the part's) and the part's bytes.
std::string part_as_message(std::string_view header, const TextPart& part, std::string_view bytes);

}  // namespace tamsolix::jobs::triage
