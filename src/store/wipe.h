#pragma once

#include <string>
#include <vector>

#include "store/data_state.h"

namespace tamsolix::store {

// Removes every keychain entry under the service (found by searching the
// keychain, and by the names the database knows) and the database files, then
// starts again on a fresh, migrated file. The data state's wipe hooks run
// first, its fresh-file hooks last (also on the in-memory database when no
// fresh file could be opened). Gives "service /
// entry" for each entry that could not be removed; when the keychain could
// not be searched, a last "service / kUnsearchedEntries" says that others may
// be left. An entry another tool stored under the service without an entry
// name goes too, or is listed as "service / kUnnamedEntries".
//
// The keychain is called without the database lock, so the window's commands
// keep answering while it stalls. Meanwhile the lock's wiping() is set:
// changes that would outlive the wipe (a new connection's secret, a new run)
// and a second wipe are refused with kDeletingEverything; other changes land
// in the file that is about to go, as if made just before the wipe.
inline constexpr std::string_view kUnsearchedEntries =
    "any other entry (the keychain could not be searched)";
inline constexpr std::string_view kUnnamedEntries = "an entry stored without an account name";

Result<std::vector<std::string>> wipe_data(DataState& data, std::string_view keychain_service);

}  // namespace tamsolix::store
