#pragma once

// RFC 3339 date-times, as the program stores them ("2024-05-01T08:00:00.123Z")
// and as settings may carry them with another offset.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::util {

// "YYYY-MM-DD(T|t| )HH:MM:SS(.fraction)?(Z|z|+HH:MM|-HH:MM)" as a point in
// time, or none when the text does not match exactly or names no real date.
// A leap second (:60) reads as the first second of the next minute.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", to the second.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tamsolix::util
