#pragma once

// Whether a reminder approved some time after it was drafted may still go
// out: the imported invoice it chases may have been marked paid, or cleared,
// by an import in between.

#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"
#include "util/result.h"

namespace tamsolix::invoices {

// REQUIRES: the caller holds the database lock. For a stage key of an
// imported invoice ("invoice:csv:<number>:stage:<n>"): the sentence for the
// owner when that invoice is now paid or no longer stored. None for an open
// invoice and for every other stage key.
Result<std::optional<std::string>> settled_reminder_refusal(store::Database& db,
                                                            std::string_view stage_key);

}  // namespace tamsolix::invoices
