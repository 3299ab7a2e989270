#include "app/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tamsolix::app {

void make_private_folder(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);
}

FolderLock lock_data_folder(const std::filesystem::path& dir) {
  // The folder itself, not a file in it: a lock file can be deleted while the
  // program runs, and the next start would lock a new file of the same name
  // and run beside it. The folder cannot go while it holds the data.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock::kUnavailable;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return FolderLock::kTaken;  // fd stays open: the lock lasts until the process ends
  int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? FolderLock::kHeldElsewhere : FolderLock::kUnavailable;
}

}  // namespace tamsolix::app
