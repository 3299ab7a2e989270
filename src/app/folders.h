#pragma once

// The per-user folders the shell resolves.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace tamsolix::app {

// The user's data directory joined with the identifier: XDG_DATA_HOME when it
// is an absolute path, else HOME/.local/share.
Result<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home);

// The Downloads folder when the desktop names one, else the home folder.
Result<std::filesystem::path> choose_download_dir(const std::optional<std::filesystem::path>& downloads,
                                                  const std::optional<std::filesystem::path>& home);

// The Downloads folder as the user's XDG user-directories configuration
// ($XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/.config/user-dirs.dirs) names
// it in XDG_DOWNLOAD_DIR, read the way GLib reads it; no fallback folder.
// Fails with "unknown path" when the file or the line is missing.
Result<std::filesystem::path> xdg_download_dir(const char* xdg_config_home, const char* home);

}  // namespace tamsolix::app
