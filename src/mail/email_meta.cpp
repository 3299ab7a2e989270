/*
 * Builds the meta object key by key, giving an absent id as null instead of omitting it.
 */
#include "mail/email_meta.h"

namespace tamsolix::mail {

Json write_email_meta(const EmailMeta& meta) {
  Json out = Json::object();
  out["connectionId"] = or_null(meta.connection_id);
  out["inReplyTo"] = or_null(meta.in_reply_to);
  out["references"] = meta.references;
  return out;
}

}  // namespace tamsolix::mail
