#pragma once

// Compact JSON text of a value a job built. Text taken from mail may hold
// bytes that are not UTF-8; they are replaced rather than failing the write.

#include <string>

#include "util/json.h"

namespace tamsolix::jobs {

inline std::string dump_lenient(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tamsolix::jobs
