#pragma once

// Whether a reminder approved some time after it was drafted may still go
// out: an import in between may have marked the imported invoice it chases
// paid, cleared it, brought its amount to nothing or a credit, moved its due
// date ahead, or changed what it owes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "invoices/invoice.h"
#include "store/database.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

// Records in the meta of a reminder's approval item the amount its text
// names, so that the check below can compare it with the stored invoice.
void add_drafted_amount(Json& meta, std::int64_t amount_minor, std::string_view currency);

// The parts of an approval item the check reads.
struct ReminderToSend {
  std::string_view stage_key;
  std::string_view meta_json;
  std::string_view body;
};

// REQUIRES: the caller holds the database lock. For a reminder of an imported
// invoice (stage key "invoice:csv:<number>:stage:<n>"): the sentence for the
// owner when that invoice is no longer overdue on `today` by the chasing
// run's rule (stored, open, owing more than nothing, due before today) or
// now owes another amount than the reminder names. None when it may go, and
// for every other stage key.
// A reminder drafted before its meta carried the amount is compared by its
// text: it goes only while its body names the stored amount.
Result<std::optional<std::string>> settled_reminder_refusal(store::Database& db,
                                                            const ReminderToSend& reminder,
                                                            Date today);

}  // namespace tamsolix::invoices
