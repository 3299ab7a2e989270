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
Result<std::filesystem::path> choose_download_dir(
    const std::optional<std::filesystem::path>& downloads,
    const std::optional<std::filesystem::path>& home);

}  // namespace tamsolix::app
