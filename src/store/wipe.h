#pragma once

#include <string>
#include <vector>

#include "store/data_state.h"

namespace tamsolix::store {

// Removes every connection's keychain secret and the database files, then
// starts again on a fresh, migrated file. Gives "service / entry" for each
// secret that could not be removed.
//
// The keychain is called without the database lock, so the window's commands
// keep answering while it stalls. Meanwhile the lock's wiping() is set:
// changes that would outlive the wipe (a new connection's secret, a new run)
// and a second wipe are refused with kDeletingEverything; other changes land
// in the file that is about to go, as if made just before the wipe.
Result<std::vector<std::string>> wipe_data(DataState& data, std::string_view keychain_service);

}  // namespace tamsolix::store
