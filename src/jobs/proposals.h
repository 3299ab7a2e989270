#pragma once

// Proposing an email (or another item) for approval under the job's trust
// level: "ask" announces every item and waits for the owner; "auto" sends at
// once through the one decision path; "ask-new" sends at once only to an
// address this job has sent to before. A dry run stores its item (flagged as
// dry run) and stops there: nothing is decided, announced or sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job.h"

namespace tamsolix::jobs {

struct Proposal {
  std::string kind;  // selects the sender, "email"
  std::string body;  // more than white space
  std::optional<std::string> to_addr;
  std::optional<std::string> subject;
  std::optional<std::string> stage_key;  // sent at most once per job
  Json meta;                             // for "email" write_email_meta; null: none
};

// The new item's id and its status after the trust rules: "pending", or the
// status the decision left ("sent").
struct ProposalAnswer {
  std::int64_t id = 0;
  std::string status;
};

// Stores the item (flagged as dry run in a dry run), applies the trust rule
// read from the job's row at this moment, and announces an item still pending
// on every channel. Blocks on the run's task while a trust rule sends and the
// channels are told; the database lock is never held meanwhile. An empty
// body is Failed "a proposal needs a body"; a database failure is Failed with
// its text. A decision that fails is no failure: the item stays pending.
Result<ProposalAnswer, RunError> propose_approval(RunContext& ctx, const Proposal& proposal);

// REQUIRES: the caller holds the database lock. Whether the job has sent to
// the address, comparing ASCII letters without regard to case.
Result<bool> sent_before(store::Database& db, std::string_view job_id, std::string_view address);

}  // namespace tamsolix::jobs
