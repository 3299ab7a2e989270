/*
 * Looks values up by JSON pointer and reports absence through the return value, and tests or
 * strips a fixed set of white space characters. string_at and count_at both go through at_pointer,
 * so a malformed pointer and a missing path look the same to their callers.
 */
#include "ai/ai_json.h"

namespace tamsolix::ai {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

const Json* at_pointer(const Json& root, std::string_view pointer) {
  try {
    // The constructor throws on a malformed pointer, such as one without its leading slash, so it
    // has to stay inside the try.
    Json::json_pointer p{std::string(pointer)};
    if (!root.contains(p)) return nullptr;
    // Points into root: the result is valid only while root lives and is not changed.
    return &root.at(p);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

std::optional<std::string> string_at(const Json& root, std::string_view pointer) {
  const Json* v = at_pointer(root, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::uint64_t count_at(const Json& root, std::string_view pointer) {
  const Json* v = at_pointer(root, pointer);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (!is_space(c)) return false;
  }
  return true;
}

std::string trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace tamsolix::ai
