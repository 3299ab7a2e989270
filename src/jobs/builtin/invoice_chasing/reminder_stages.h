#pragma once

// Which reminder of an overdue invoice is due today. Each invoice gets at most
// one reminder per stage; a stage is keyed "invoice:<source>:<id>:stage:<n>"
// so the sent log lets each go out at most once. The stored day counts
// themselves (3,10,21 by default) live in invoices/stages.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invoices/invoice.h"
#include "invoices/stages.h"
#include "jobs/job.h"
#include "util/result.h"

namespace tamsolix::jobs::chasing {

// "friendly", "firm" or "final": the last of two or three stages is "final".
std::string_view reminder_stage_name(std::size_t index, std::size_t stage_count);

// "invoice:<source>:<id>".
std::string invoice_key(const invoices::Invoice& invoice);

// The invoice key + ":stage:" + (index + 1).
std::string stage_key(const invoices::Invoice& invoice, std::size_t index);

// One stage of one invoice, as this job's real approval items show it.
struct StageState {
  enum class Kind { kNone, kWaiting, kDone };
  // How a done stage ended: sent to the customer, expired unapproved, or
  // otherwise (skipped by the owner, failed).
  enum class Ending { kSent, kExpired, kOther };
  Kind kind = Kind::kNone;
  std::int64_t days_since = 0;  // for kDone: local days from its time stamp to today
  Ending ending = Ending::kOther;

  static StageState none() { return {}; }
  static StageState waiting() { return {Kind::kWaiting, 0}; }
  static StageState done(std::int64_t days, Ending ending = Ending::kOther) {
    return {Kind::kDone, days, ending};
  }
};

// The latest real item of this job with the stage's key; the database error's
// text when the query fails. An item the program withdrew itself never reached
// the customer, so it is no stage at all: an invoice cleared and imported
// again starts over with the friendly reminder. Takes the database lock for the one query.
Result<StageState> last_stage_state(const RunContext& ctx, const invoices::Invoice& invoice,
                                    invoices::Date today, std::size_t index);

struct DraftStage {
  std::size_t index = 0;
  friend bool operator==(const DraftStage&, const DraftStage&) = default;
};
enum class StageWait { kWaiting, kNotYet, kDone };
using StageChoice = std::variant<DraftStage, StageWait>;

// The first stage not done decides: waiting while the owner has it; drafted
// once the invoice is overdue long enough and the gap since the previous
// stage has passed; else not yet. Every stage done: done.
// Until some stage was sent, an expired stage is no stage: a friendly
// reminder that lapsed unapproved is drafted again, so that the customer's
// first mail is never the firm one. Any stage waiting for the owner makes the
// invoice wait, so that one invoice never has two reminders pending.
StageChoice choose_reminder_stage(std::int64_t days_overdue, const invoices::StageList& stages,
                                  const std::vector<StageState>& states);

}  // namespace tamsolix::jobs::chasing
