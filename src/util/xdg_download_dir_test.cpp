#include "util/xdg_download_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.h"

namespace tamsolix::util {
namespace {

TEST(XdgDownloadDir, ReadsTheUserDirsFileAsGlibDoes) {
  struct Case {
    std::string_view name;
    std::string_view file;  // the content of user-dirs.dirs; "-" for no file
    std::string_view want;  // below HOME when it starts without "/"; "" for "unknown path"
  } cases[] = {
      {"no file", "-", ""},
      {"no download line", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
      {"below the home folder", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Downloads"},
      {"absolute, trailing slashes cut", "XDG_DOWNLOAD_DIR=\"/srv/dl//\"\n", "/srv/dl"},
      {"blanks around the equals sign", "  XDG_DOWNLOAD_DIR =  \"$HOME/D l\"\n", "D l"},
      {"escaped quote kept", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
      {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "."},
      {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n",
       "two"},
      {"relative path does not count", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", ""},
      {"unquoted value does not count", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", ""},
      {"commented out", "# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    if (c.file != "-") {
      std::filesystem::create_directories(home.path() / ".config");
      std::ofstream(home.path() / ".config" / "user-dirs.dirs") << c.file;
    }
    auto r = xdg_download_dir(nullptr, home.path().c_str());
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "unknown path");
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::filesystem::path want = c.want.starts_with('/') ? std::filesystem::path(c.want)
                                 : c.want == "."         ? home.path()
                                                         : home.path() / c.want;
    EXPECT_EQ(*r, want);
  }
}

TEST(XdgDownloadDir, XdgConfigHomeHoldsTheFileWhenAbsolute) {
  testing::TempDir home, config;
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(*xdg_download_dir(config.path().c_str(), home.path().c_str()), home.path() / "Fetched");
  // A relative XDG_CONFIG_HOME is ignored: HOME/.config has no file here.
  EXPECT_FALSE(xdg_download_dir("rel/config", home.path().c_str()));
  EXPECT_FALSE(xdg_download_dir(config.path().c_str(), nullptr));
}

}  // namespace
}  // namespace tamsolix::util
