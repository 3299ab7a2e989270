#pragma once

// The fixed rules that sort the mail needing no judgement, before any AI
// call: security mail first (even from a list or a no-reply sender), then
// automated mail (list headers, automation headers, unsubscribe words, or a
// no-reply sender whose Reply-To, if any, is no-reply too) as receipt,
// newsletter or notification. Mail from a no-reply sender that names a
// person in Reply-To is never claimed: a person can be answered. What no
// rule claims is personal and goes to the AI sort.

#include <string>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/triaged_mail.h"

namespace tamsolix::jobs::triage {

// The subject, "\n", and the first 1500 characters of the head (of the text
// when the head is empty): all that a rule ever looks at.
std::string rule_haystack(const InboxMessage& message);

// The message's record with its category, bucket and reason; wants_reply and
// drafted are false. A personal message has the bucket needs_you until the
// AI sort decides and an empty reason.
TriagedMail apply_rules(const InboxMessage& message);

}  // namespace tamsolix::jobs::triage
