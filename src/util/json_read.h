#pragma once

// Strict JSON readers with one vocabulary of failure texts, shared by the
// command dispatcher and by every record that a command reads (a schedule,
// a mailbox, a column mapping). The texts follow one fixed form:
//   "invalid type: string \"5\", expected i64"
//   "invalid value: integer `-1`, expected u32"
//   "missing field `type`"
//   "unknown variant `hourly`, expected one of `every_hours`, `daily`, `weekdays`"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::util {

// How a found value is named in a failure text: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names);
// "unknown field `x`, expected `a` or `b`", for records that accept no other keys.
std::string unknown_field(std::string_view given, const std::vector<std::string_view>& names);

// Parses a whole text as one JSON value (white space around it allowed). The
// failure is the reader's message without the library's bracketed prefix, e.g.
// "parse error at line 1, column 1: syntax error while parsing value - ...".
Result<Json> parse_json(std::string_view text);
// The same, and a key given twice in one object fails with "duplicate field `k`"
// (the parsed object would silently keep only the last of the two).
Result<Json> parse_json_unique_keys(std::string_view text);

// Readers of one value. An integer is accepted where a float is expected; a
// float is never accepted where an integer is, not even 1.0.
Result<std::string> read_string(const Json& value);
Result<std::int64_t> read_i64(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<bool> read_bool(const Json& value);
Result<double> read_f64(const Json& value);
Result<std::vector<std::int64_t>> read_i64_list(const Json& value);
Result<std::vector<std::string>> read_string_list(const Json& value);
// A string that must be one of `names` (exact, case-sensitive).
Result<std::string> read_variant(const Json& value, const std::vector<std::string_view>& names);

// Reads the members of one JSON object, for records:
//   ObjectReader r(value, "struct NewMailbox");
//   if (!r) return fail(r.error());
//   TRY(email, r.required("email", read_string));
//   TRY(name, r.optional("displayName", read_string));
// A value that is not an object fails with "invalid type: ..., expected <what>".
class ObjectReader {
 public:
  ObjectReader(const Json& value, std::string_view what);

  explicit operator bool() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The member's value, or nullptr when absent.
  const Json* find(std::string_view key) const;

  template <class Reader>
  auto required(std::string_view key, Reader read) const -> decltype(read(std::declval<Json>())) {
    const Json* v = find(key);
    if (!v) return fail(missing_field(key));
    return read(*v);
  }

  // Absent or null gives no value.
  template <class Reader>
  auto optional(std::string_view key, Reader read) const
      -> Result<std::optional<typename decltype(read(std::declval<Json>()))::value_type>> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = read(*v);
    if (!r) return fail(std::move(r).error());
    return std::optional(std::move(*r));
  }

 private:
  const Json* object_ = nullptr;
  std::string error_;
};

}  // namespace tamsolix::util
