#pragma once

// The connector bundle for Claude Desktop: a zip of manifest.json, the bridge
// script server/index.js and icon.png, packed when the program is built
// (src/mcp/bundle/, cmake/pack_bundle.cpp) and carried inside it. The command
// mcp_install_claude writes it as "Tamsolix for Claude.mcpb" into the owner's
// Downloads folder and opens it with the desktop's handler, so that Claude
// Desktop offers to install it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::mcp {

// The bundle's bytes, the same on every call.
std::string_view connector_bundle();

// Opens a saved file with the desktop's default handler.
using FileOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Writes the bundle into `downloads` (or fails with its error text), replacing
// a file of the same name, then opens it. Answers the file's full path. A
// failed write opens nothing; a failed open leaves the file saved and fails
// with the "Saved to" text. Touches no shared state.
Result<std::string> install_claude_bundle(const Result<std::filesystem::path>& downloads,
                                          const FileOpener& open);

// "file://" and the path, escaped as a URI, for the desktop's opener.
std::string file_uri(const std::filesystem::path& path);

// mcp_install_claude: no arguments, runs at once; the Downloads folder comes
// from the user's XDG user-directories configuration, the opener from the
// application handle.
void register_bundle_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::mcp
