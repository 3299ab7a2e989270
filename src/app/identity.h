#pragma once

// Who the application is: the same values everywhere in the program.

#include <string_view>

namespace tamsolix::app {

inline constexpr std::string_view kProductName = "Tamsolix";
inline constexpr std::string_view kVersion = TAMSOLIX_VERSION;
inline constexpr std::string_view kIdentifier = "com.ostrelvane.tamsolix";
inline constexpr std::string_view kPackageName = "tamsolix";
inline constexpr std::string_view kAuthor = "Ostrelvane";
inline constexpr std::string_view kDescription = "AI coworkers on your own computer";

// The one window.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainPage = "index.html";
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 700;
inline constexpr int kWindowMinWidth = 720;
inline constexpr int kWindowMinHeight = 520;

// The program's own pages are served under this scheme and origin; nothing
// else may call commands or be navigated to.
inline constexpr std::string_view kScheme = "tamsolix";
inline constexpr std::string_view kOrigin = "tamsolix://localhost";

// The page-side bridge: the script message handler the page posts calls to,
// and the page function the shell hands events to.
inline constexpr std::string_view kBridgeHandler = "tamsolix";
inline constexpr std::string_view kEventFunction = "__tamsolixEvent";

}  // namespace tamsolix::app
