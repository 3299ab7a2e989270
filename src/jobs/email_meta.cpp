/*
 * Writes an email's metadata as JSON, with an absent connection or reply id as an explicit null,
 * not a missing key.
 */
#include "jobs/email_meta.h"

namespace tamsolix::jobs {

Json write_email_meta(const EmailMeta& meta) {
  Json out = Json::object();
  out["connectionId"] = meta.connection_id ? Json(*meta.connection_id) : Json(nullptr);
  out["inReplyTo"] = meta.in_reply_to ? Json(*meta.in_reply_to) : Json(nullptr);
  out["references"] = meta.references;
  return out;
}

}  // namespace tamsolix::jobs
