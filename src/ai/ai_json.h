#pragma once

// Small JSON helpers shared by the AI area's readers of provider answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/json_read.h"
#include "util/result.h"

namespace tamsolix::ai {

using util::parse_json;

// The value at a JSON pointer such as "/choices/0", or nullptr when the path
// does not lead anywhere.
const Json* at_pointer(const Json& root, std::string_view pointer);

// The string at the pointer, when there is one.
std::optional<std::string> string_at(const Json& root, std::string_view pointer);

// A token count: the integer at the pointer when it is a non-negative JSON
// integer, else 0.
std::uint64_t count_at(const Json& root, std::string_view pointer);

// Whether the text is empty or white space only.
bool is_blank(std::string_view text);

// The text without white space at both ends.
std::string trim(std::string_view text);

}  // namespace tamsolix::ai
