#include "app/folders.h"

#include "app/identity.h"

namespace tamsolix::app {

Result<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute()) {
    base = xdg_data_home;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail("Could not find your data folder: neither XDG_DATA_HOME nor HOME is set.");
  }
  return base / kIdentifier;
}

Result<std::filesystem::path> choose_download_dir(
    const std::optional<std::filesystem::path>& downloads,
    const std::optional<std::filesystem::path>& home) {
  if (downloads && !downloads->empty()) return *downloads;
  if (home && !home->empty()) return *home;
  return fail("Could not find your Downloads folder or your home folder.");
}

}  // namespace tamsolix::app
