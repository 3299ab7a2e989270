#pragma once

#include <array>
#include <string_view>

namespace tamsolix::store {

// The statements of each migration step; step n (1-based) brings the
// database from version n-1 to n. The SQL comments stay in the stored schema.
const std::array<std::string_view, 6>& migration_steps();

}  // namespace tamsolix::store
