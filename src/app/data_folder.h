#pragma once

// The data folder as the running instance keeps it: readable by the owner
// only, and used by one process at a time.

#include <filesystem>

namespace tamsolix::app {

// Makes the folder with all missing parents and gives it to the owner alone
// (0700), also when an older version left it open to everyone (0755): it holds
// mail drafts and history. A failure is ignored: opening the data file fails
// next and is handled there.
void make_private_folder(const std::filesystem::path& dir);

enum class FolderLock {
  kTaken,          // this process holds it until it ends
  kHeldElsewhere,  // another running instance works on this folder
  kUnavailable,    // the folder could not be opened (the open of the data fails next)
};

// Takes an exclusive lock (flock) on the folder's own descriptor and keeps it
// for the rest of the process. The single-instance hand-over
// runs over the session bus; without a bus, or with one that does not answer,
// a second start would otherwise run beside the first and put its sends in
// flight back to pending. The lock belongs to the open file, so a second take
// in the same process also finds it held.
FolderLock lock_data_folder(const std::filesystem::path& dir);

}  // namespace tamsolix::app
