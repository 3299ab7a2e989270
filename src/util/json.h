#pragma once

// JSON everywhere is nlohmann's ordered_json: objects keep their keys in the
// order they were written, which the answers to the window rely on.

#include <nlohmann/json.hpp>

namespace tamsolix {

using Json = nlohmann::ordered_json;

}  // namespace tamsolix
