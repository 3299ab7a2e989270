#pragma once

#include <string>
#include <vector>

#include "store/data_state.h"

namespace tamsolix::store {

// Removes every connection's keychain secret and the database files, then
// starts again on a fresh, migrated file. Holds the database lock throughout.
// Gives "service / entry" for each secret that could not be removed.
Result<std::vector<std::string>> wipe_data(DataState& data, std::string_view keychain_service);

}  // namespace tamsolix::store
