#pragma once

// JSON everywhere is nlohmann's ordered_json: objects keep their keys in the
// order they were written, which the answers to the window rely on.

#include <optional>

#include <nlohmann/json.hpp>

namespace tamsolix {

using Json = nlohmann::ordered_json;

// The value, or JSON null when there is none.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tamsolix
