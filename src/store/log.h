#pragma once

// The log table: lines for the owner, never read back by the program.
// Levels "error", "warn", "info"; the source names the writer ("scheduler",
// "approvals", "mail", a channel's name, or a job id).

#include <string_view>

#include "store/data_state.h"

namespace tamsolix::store {

// REQUIRES: the caller holds the database lock.
Result<void> write_log(Database& db, std::string_view level, std::string_view source,
                       std::string_view message);

// Takes the lock and writes one line; a line that cannot be stored is dropped.
void log_line(DataState& data, std::string_view level, std::string_view source,
              std::string_view message);

}  // namespace tamsolix::store
