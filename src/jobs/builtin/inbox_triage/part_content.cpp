#include "jobs/builtin/inbox_triage/part_content.h"

#include <algorithm>

#include "jobs/builtin/inbox_triage/texts.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

bool ends_with_ignoring_case(std::string_view name, std::string_view end) {
  return name.size() > end.size() &&
         util::equals_ignoring_ascii_case(name.substr(name.size() - end.size()), end);
}

}  // namespace

PartContent part_content(std::string_view type, std::string_view name, bool attachment,
                         bool related) {
  if (!attachment && (type == "text/plain" || type == "text/html")) return PartContent::kNothing;
  if (type == "application/pgp-signature" || type == "application/pkcs7-signature" ||
      type == "application/x-pkcs7-signature")
    return PartContent::kNothing;
  if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime" ||
      type == "application/pgp-encrypted")
    return PartContent::kSealed;
  // A forwarded message often travels as a plain file: "Fwd.eml".
  if (type == "message/rfc822" || type == "message/global" || ends_with_ignoring_case(name, ".eml"))
    return PartContent::kForwarded;
  if (type == "text/calendar" || type == "application/ics" || ends_with_ignoring_case(name, ".ics"))
    return PartContent::kCalendar;
  if (type.starts_with("image/"))
    return related && !attachment ? PartContent::kNothing : PartContent::kPicture;
  return PartContent::kOther;
}

bool is_report_part(std::string_view type) {
  return type == "message/delivery-status" || type == "message/global-delivery-status" ||
         type == "message/disposition-notification" ||
         type == "message/global-disposition-notification";
}

std::optional<std::string_view> no_text_reason(BlankText text,
                                               const std::vector<PartContent>& parts) {
  auto holds = [&](PartContent c) {
    return std::find(parts.begin(), parts.end(), c) != parts.end();
  };
  // The encrypted body of multipart/encrypted is an ordinary file beside its
  // control part: any sealed part makes the lot sealed.
  if (holds(PartContent::kSealed)) return kOnlySealedReason;
  // Quoted mail is someone else's words, often the owner's own: a draft from
  // it would answer them, and one from the subject alone answers nothing.
  if (text == BlankText::kQuote) return kOnlyQuoteReason;
  if (holds(PartContent::kCalendar)) return kCalendarReason;
  if (holds(PartContent::kOther))
    return text == BlankText::kSignature ? kOnlySignatureReason : kBlankTextReason;
  if (holds(PartContent::kForwarded)) return kOnlyForwardedReason;
  if (holds(PartContent::kPicture)) return kOnlyPicturesReason;
  return std::nullopt;
}

}  // namespace tamsolix::jobs::triage
