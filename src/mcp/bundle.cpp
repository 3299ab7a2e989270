#include "mcp/bundle.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/command_registry.h"
#include "mcp/bundle_texts.h"
#include "util/embedded_file.h"
#include "util/text.h"
#include "util/xdg_download_dir.h"

namespace tamsolix::mcp {

namespace embedded {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

namespace {

// Creates the file or truncates the one there; errno tells why it failed.
bool write_all(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      errno = err;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

}  // namespace

std::string_view connector_bundle() {
  return embedded::kFileCount > 0 ? embedded::kFiles[0].bytes() : std::string_view();
}

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "file://" + path.string();
  std::string out = uri;
  g_free(uri);
  return out;
}

Result<std::string> install_claude_bundle(const Result<std::filesystem::path>& downloads,
                                          const FileOpener& open) {
  if (!downloads) return fail(downloads.error());
  std::filesystem::path path = *downloads / std::string(texts::kBundleFileName);
  std::string shown = path.string();
  if (!write_all(path, connector_bundle()))
    return fail(util::format_text(texts::kCouldNotSave, {shown, std::strerror(errno)}));
  if (auto opened = open(path); !opened)
    return fail(util::format_text(texts::kSavedNotOpened, {shown, opened.error()}));
  return shown;
}

void register_bundle_commands(commands::CommandRegistry& registry) {
  registry.add("mcp_install_claude", commands::RunMode::kAtOnce,
               [](commands::Params& p) -> Result<Json> {
                 auto app = p.app();
                 auto downloads =
                     util::xdg_download_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
                 TRY(path, install_claude_bundle(downloads, [&](const std::filesystem::path& file) {
                       return app->open_url(file_uri(file));
                     }));
                 return Json(path);
               });
}

}  // namespace tamsolix::mcp
