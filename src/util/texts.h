#pragma once

// The owner-facing texts of the ground helpers. A "{}" marks where a value
// goes; fill it with util::format_text.

#include <string_view>

namespace tamsolix::util::texts {

inline constexpr std::string_view kRandomFailed = "The system's random source failed: {}";

}  // namespace tamsolix::util::texts
