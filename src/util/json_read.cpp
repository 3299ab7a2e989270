/*
 * Turns JSON values into typed C++ values or a failure text. The readers check the stored JSON
 * type first and, for integers, the range after it; a wrong type is worded by invalid_type and a
 * number out of range by invalid_value, both naming the found value through describe_json.
 * ObjectReader looks up the members of one object and hands them to such a reader.
 */
#include "util/json_read.h"

#include "util/text.h"

#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace tamsolix::util {
namespace {

// to_chars writes the shortest text that reads back as the same double, so 1.0 comes out as "1"
// and needs ".0" to look different from an integer. Texts such as "1e+300", "inf" and "nan" stay
// as they are, since the search finds an 'e' or 'n' in them.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    std::string message = e.what();
    // Cuts everything up to and including "] ", as in "[json.exception.parse_error.101] parse
    // error ...". A message of another form is kept whole.
    if (auto pos = message.find("] "); message.starts_with("[json.") && pos != std::string::npos)
      message.erase(0, pos + 2);
    return fail(std::move(message));
  }
}

// Keeps one set of keys for each object still open, the innermost at the back. The same key may
// therefore appear in nested or neighbouring objects: {"a":{"a":1}} passes, {"a":1,"a":2} does
// not.
Result<Json> parse_json_unique_keys(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> repeated;  // an empty key can repeat too
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && !seen.empty() && !repeated) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert reports false for a key already in the set. Once one repeat is recorded the
      // condition above skips later keys, so the first is the one reported.
      if (!seen.back().insert(key).second) repeated = key;
    }
    // True keeps the parsed item; the callback watches and filters nothing out.
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception&) {
    // Reached before `repeated` is looked at, so in text that has both faults the syntax error
    // wins.
    return parse_json(text);  // the same failure, worded as parse_json words it
  }
  if (repeated) return fail("duplicate field `" + *repeated + "`");
  return value;
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping the result of quote_start as a JSON string adds the surrounding quotes and escapes
      // any quote or control character inside.
      return "string " + Json(quote_start(v.get_ref<const std::string&>())).dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

namespace {

// The accepted names as the failure texts list them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names) {
  if (names.empty()) return "no variants";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += quoted(names[i]);
  }
  return text;
}

}  // namespace

std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names) {
  return "unknown variant `" + quote_start(given) + "`, expected " + expected_names(names);
}

std::string unknown_field(std::string_view given, const std::vector<std::string_view>& names) {
  return "unknown field `" + quote_start(given) + "`, expected " + expected_names(names);
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::int64_t> read_i64(const Json& v) {
  // is_number_integer is true for unsigned numbers too, so the second test leaves just the signed
  // ones here.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more is refused here, before the cast could turn it
    // negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(u);
  }
  return fail(invalid_type(v, "i64"));
}

Result<std::uint64_t> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return fail(invalid_value(v, "u64"));
    // A number that is not negative can still be stored as signed, for example Json(5) built from
    // an int.
    return static_cast<std::uint64_t>(i);
  }
  return fail(invalid_type(v, "u64"));
}

namespace {

template <class T>
Result<T> read_small_unsigned(const Json& v, std::string_view name) {
  if (!v.is_number_integer()) return fail(invalid_type(v, name));
  // Negative numbers have to be refused before the read as uint64_t, which would turn -1 into
  // 18446744073709551615.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return fail(invalid_value(v, name));
  auto u = v.get<std::uint64_t>();
  // For uint16_t the limit is 65535, so 70000 fails as an invalid value, not as an invalid type.
  if (u > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
  return static_cast<T>(u);
}

}  // namespace

Result<std::uint32_t> read_u32(const Json& v) {
  return read_small_unsigned<std::uint32_t>(v, "u32");
}
Result<std::uint16_t> read_u16(const Json& v) {
  return read_small_unsigned<std::uint16_t>(v, "u16");
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::int64_t>> read_i64_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    // The first bad element's failure becomes that of the whole list, without its position.
    TRY(n, read_i64(e));
    out.push_back(n);
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    TRY(s, read_string(e));
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> read_variant(const Json& v, const std::vector<std::string_view>& names) {
  if (!v.is_string()) return fail(invalid_type(v, "variant identifier"));
  const std::string& s = v.get_ref<const std::string&>();
  for (auto n : names) {
    if (n == s) return s;
  }
  return fail(unknown_variant(s, names));
}

// Keeps a pointer to `value`, which must outlive the reader if members are to be read. For
// anything but an object the pointer stays null and find gives nullptr, so required would report a
// missing field; test the reader first to get the real cause.
ObjectReader::ObjectReader(const Json& value, std::string_view what) {
  if (value.is_object()) {
    object_ = &value;
  } else {
    error_ = invalid_type(value, what);
  }
}

const Json* ObjectReader::find(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

}  // namespace tamsolix::util
