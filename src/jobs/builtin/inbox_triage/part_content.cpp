#include "jobs/builtin/inbox_triage/part_content.h"

#include <algorithm>

#include "jobs/builtin/inbox_triage/texts.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {

PartContent part_content(std::string_view type, std::string_view name, bool attachment) {
  if (!attachment && (type == "text/plain" || type == "text/html")) return PartContent::kNothing;
  if (type == "application/pgp-signature" || type == "application/pkcs7-signature" ||
      type == "application/x-pkcs7-signature")
    return PartContent::kNothing;
  if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime" ||
      type == "application/pgp-encrypted")
    return PartContent::kSealed;
  // A forwarded message often travels as a plain file: "Fwd.eml".
  bool eml =
      name.size() > 4 && util::equals_ignoring_ascii_case(name.substr(name.size() - 4), ".eml");
  if (type == "message/rfc822" || type == "message/global" || eml) return PartContent::kForwarded;
  return PartContent::kOther;
}

std::optional<std::string_view> no_text_reason(const std::vector<PartContent>& parts) {
  auto holds = [&](PartContent c) {
    return std::find(parts.begin(), parts.end(), c) != parts.end();
  };
  // The encrypted body of multipart/encrypted is an ordinary file beside its
  // control part: any sealed part makes the lot sealed.
  if (holds(PartContent::kSealed)) return kOnlySealedReason;
  if (holds(PartContent::kOther)) return kOnlyAttachmentsReason;
  if (holds(PartContent::kForwarded)) return kOnlyForwardedReason;
  return std::nullopt;
}

}  // namespace tamsolix::jobs::triage
