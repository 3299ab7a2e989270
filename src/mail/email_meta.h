#pragma once

// The meta JSON of an approval item of kind "email", written by the jobs and
// read by the email sender: always the three keys "connectionId" (the mailbox
// to send from, or null), "inReplyTo" (a Message-ID, or null) and
// "references" (the thread's Message-IDs, in the job's order).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tamsolix::mail {

struct EmailMeta {
  std::optional<std::int64_t> connection_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
};

Json write_email_meta(const EmailMeta& meta);

}  // namespace tamsolix::mail
