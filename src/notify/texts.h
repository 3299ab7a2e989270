#pragma once

// The owner-facing texts of the phone channels, in one place. A "{}" marks
// where a value goes; fill it with util::format_text.

#include <string_view>

namespace tamsolix::notify::texts {

// ntfy pushes.
inline constexpr std::string_view kNtfyTitle = "Tamsolix: {}";
inline constexpr std::string_view kNtfyNewItem =
    "Waiting for your OK: {}. Open Tamsolix to approve.";
inline constexpr std::string_view kNtfyTopicMissing = "the ntfy topic is missing from the keychain";
inline constexpr std::string_view kNtfyUnreachable = "could not reach the ntfy server: {}";
inline constexpr std::string_view kNtfyHttpStatus = "the ntfy server answered HTTP {}";

// ntfy commands.
inline constexpr std::string_view kNtfyServerRule =
    "The ntfy server address must start with https://";
inline constexpr std::string_view kNtfyTopicRule =
    "The topic must be 16-64 letters, digits, - or _. Use the suggested one: anyone who knows it "
    "can read the pushes.";
inline constexpr std::string_view kNtfyNotSetUp = "ntfy is not set up.";
inline constexpr std::string_view kNtfyTestTitle = "Tamsolix";
inline constexpr std::string_view kNtfyTestBody = "Test: pushes from Tamsolix arrive here.";

}  // namespace tamsolix::notify::texts
