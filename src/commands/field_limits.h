#pragma once

// How long a value the window sends may be, for every value a command
// stores. Without a bound, a pasted 5 MB server address or a 20 MB reply text
// is stored as it is and then read, sent and shown on every poll of the
// page. Each limit is generous for what the field can mean: a name, an
// address, a key, the text of a mail. The dispatcher checks each argument
// as a command reads it (Params), before the body runs.

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tamsolix::commands {

// The refusal for the first text in the argument `key` of `command` that is
// longer than its limit ("The server address is too long: at most 2048
// characters."); none when every bounded text fits or the value is not a text.
std::optional<std::string> over_field_limit(std::string_view command, std::string_view key,
                                            const Json& value);

}  // namespace tamsolix::commands
