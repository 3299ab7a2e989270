/*
 * Saves the embedded connector bundle in the Downloads folder and hands it to the desktop as a
 * file URI. The command looks the folder up from the environment on each call and passes in the
 * opener, so the install step can run with any folder and opener. The first failure ends the call
 * with its own text.
 */
#include "mcp/bundle.h"

#include <glib.h>

#include <cstdlib>

#include "commands/command_registry.h"
#include "mcp/bundle_texts.h"
#include "util/embedded_file.h"
#include "util/text.h"
#include "util/xdg_download_dir.h"
#include "util/zip_writer.h"

namespace tamsolix::mcp {

namespace embedded {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

std::string_view connector_bundle() {
  // The bundle is the first embedded file; with none embedded the view is empty, not an error.
  return embedded::kFileCount > 0 ? embedded::kFiles[0].bytes() : std::string_view();
}

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // GLib gives no URI for a path that is not absolute; the fallback then joins the path on without
  // escaping it.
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
  // Downloads is a folder others may reach: the file is the owner's only, and
  // a link planted at its name is replaced, not written through.
  if (auto written = util::write_staged_file(path, connector_bundle()); !written)
    return fail(util::format_text(texts::kCouldNotSave, {shown, written.error()}));
  // The file stays on disk here, so the error names its path and the person can open it by hand.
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
                 // The opener is called before install_claude_bundle returns, so the lambda can
                 // hold app by reference.
                 TRY(path, install_claude_bundle(downloads, [&](const std::filesystem::path& file) {
                       return app->open_url(file_uri(file));
                     }));
                 return Json(path);
               });
}

}  // namespace tamsolix::mcp
