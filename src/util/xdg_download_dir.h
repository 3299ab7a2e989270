#pragma once

#include <filesystem>

#include "util/result.h"

namespace tamsolix::util {

// The Downloads folder as the user's XDG user-directories configuration
// ($XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/.config/user-dirs.dirs) names
// it in XDG_DOWNLOAD_DIR, read the way GLib reads it; no fallback folder.
// Fails with "unknown path" when the file or the line is missing.
Result<std::filesystem::path> xdg_download_dir(const char* xdg_config_home, const char* home);

}  // namespace tamsolix::util
