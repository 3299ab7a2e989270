#pragma once

// Reading JSON from outside services that never repeat a key in an object,
// so that a repeated one means the text is not theirs (nlohmann would keep
// the last value silently).

#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::util {

// As parse_json, but an object that gives a key twice fails with
// "duplicate field `key`" (the first repeated key).
Result<Json> parse_json_unique_keys(std::string_view text);

}  // namespace tamsolix::util
