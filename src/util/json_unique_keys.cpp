/*
 * Parses JSON while a callback tracks the keys of the objects still open, and fails when one
 * object gives a key twice. Malformed text is handled before the repeat check, so a syntax error
 * wins over a repeated key.
 */
#include "util/json_unique_keys.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/json_read.h"

namespace tamsolix::util {

Result<Json> parse_json_unique_keys(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::key:
        // Once a repeat is recorded nothing more is inserted, which keeps the first one.
        if (!open_objects.empty() && !repeated &&
            !open_objects.back().insert(parsed.get<std::string>()).second)
          repeated = parsed.get<std::string>();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, a failed parse comes back as a discarded value.
  Json value = Json::parse(text, watch, false);
  if (value.is_discarded()) return parse_json(text);  // for the reader's own message
  if (repeated) return fail("duplicate field `" + *repeated + "`");
  return value;
}

}  // namespace tamsolix::util
