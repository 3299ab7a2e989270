#pragma once

// The owner-facing texts of the connector bundle's install command.

#include <string_view>

namespace tamsolix::mcp::texts {

inline constexpr std::string_view kBundleFileName = "Tamsolix for Claude.mcpb";
// {path}: {the system's error text}
inline constexpr std::string_view kCouldNotSave = "Could not save to {}: {}";
// {path} ({the opener's error text})
inline constexpr std::string_view kSavedNotOpened =
    "Saved to {}, but it could not be opened ({}). Open it from there, or drag it onto Claude "
    "Desktop's Settings \u2192 Extensions.";

}  // namespace tamsolix::mcp::texts
