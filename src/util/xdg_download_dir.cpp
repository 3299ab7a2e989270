#include "util/xdg_download_dir.h"

#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::util {

Result<std::filesystem::path> xdg_download_dir(const char* xdg_config_home, const char* home) {
  const Failure<std::string> unknown = fail("unknown path");
  if (!home || !*home) return unknown;
  std::filesystem::path config =
      xdg_config_home && std::filesystem::path(xdg_config_home).is_absolute()
          ? std::filesystem::path(xdg_config_home)
          : std::filesystem::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return unknown;
  // Lines look like XDG_DOWNLOAD_DIR="$HOME/Downloads" or ="/abs/path"; the
  // last such line wins. Anything else on a line makes it not count.
  std::optional<std::filesystem::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view p = line;
    auto skip_blanks = [&] {
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
    };
    skip_blanks();
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
    if (!p.starts_with(kKey)) continue;
    p.remove_prefix(kKey.size());
    skip_blanks();
    if (!p.starts_with('=')) continue;
    p.remove_prefix(1);
    skip_blanks();
    if (!p.starts_with('"')) continue;
    p.remove_prefix(1);
    bool relative = p.starts_with("$HOME");
    if (relative) {
      p.remove_prefix(5);
    } else if (!p.starts_with('/')) {
      continue;
    }
    std::string dir;
    for (std::size_t i = 0; i < p.size() && p[i] != '"'; ++i) {
      if (p[i] == '\\' && i + 1 < p.size()) ++i;
      dir.push_back(p[i]);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (relative) {
      std::string_view rest = dir;
      while (rest.starts_with('/')) rest.remove_prefix(1);
      found = rest.empty() ? std::filesystem::path(home) : std::filesystem::path(home) / rest;
    } else {
      found = std::filesystem::path(dir);
    }
  }
  if (!found) return unknown;
  return *found;
}

}  // namespace tamsolix::util
