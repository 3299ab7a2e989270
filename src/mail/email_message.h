#pragma once

// The one plain-text message the email sender sends for an approved item, and
// the small text rules around it. The builder writes the exact bytes itself:
// a fixed header order, CR LF line ends, encoded words for non-ASCII header
// text, and a body in 7bit, quoted-printable or base64, never 8bit, so no
// server's 8-bit support is relied on. The bytes it gives go unchanged to the
// SMTP server and to the Sent folder.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_config.h"
#include "util/result.h"

namespace tamsolix::mail {

// The parts of one outgoing message.
struct OutgoingMail {
  std::string to;
  std::string subject;  // empty when the item has none
  std::string body;     // empty when the item has none
  std::vector<std::string> references;
  std::optional<std::string> in_reply_to;
};

// The text with every CR and LF replaced by a blank, one for one: a display
// name that goes into a header can then never start a header of its own.
std::string line_breaks_as_blanks(std::string text);

// "<id>": util::one_line of the text without its leading "<"s and trailing ">"s.
std::string normalize_message_id(std::string_view text);

// "<24 hex digits>.tamsolix@<domain>": 12 random bytes, the domain after the
// last "@" of `mailbox_address` (kFallbackMessageIdDomain without one). Fails
// only when the system random source does.
Result<std::string> make_message_id(std::string_view mailbox_address);
inline constexpr std::string_view kFallbackMessageIdDomain = "tamsolix.local";

// Whether `text` is one bare mail address the message can carry in a header as it
// stands: ASCII, a dot-atom local part (or a quoted one), "@", a domain of
// dot-separated labels or an address literal.
bool parses_as_address(std::string_view text);

// The rendered message, or the owner-facing reason it cannot be built ("'x' is
// not a valid sender address", ...). `now` is the Date header's time.
Result<std::string> render_email_message(const MailConfig& config, const OutgoingMail& mail,
                                         std::string_view message_id,
                                         std::chrono::system_clock::time_point now);

// "Wed, 16 Dec 2026 09:21:23 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point t);

}  // namespace tamsolix::mail
