#pragma once

// What commands may ask of the running application: its per-user folders, the
// desktop's opener, the main window and events to the page. The window shell
// implements it; tests use a fake. Obtaining the handle never fails.

#include <filesystem>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user application data folder (…/com.ostrelvane.tamsolix).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The Downloads folder, or the home folder when the desktop names none.
  virtual Result<std::filesystem::path> download_dir() = 0;
  virtual Result<std::filesystem::path> home_dir() = 0;

  // Opens an address with the desktop's default handler.
  virtual Result<void> open_url(std::string_view url) = 0;

  // May be called from any thread; the work is carried to the main thread.
  virtual void show_main_window() = 0;
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  virtual void exit(int code) = 0;
};

}  // namespace tamsolix::commands
