#include "jobs/builtin/inbox_triage/text_part.h"

#include <glib.h>

#include <memory>

namespace tamsolix::jobs::triage {

using mail::imap::Value;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

const Value* item(const Value& list, std::size_t at) {
  return at < list.items.size() ? &list.items[at] : nullptr;
}

std::string text_of(const Value* v) {
  return v && v->type != Value::Type::kNil && v->is_string_like() ? v->text : std::string();
}

// The value of `name` in a parameter list ("charset" "utf-8" ...), any case.
std::string parameter(const Value* params, std::string_view name) {
  if (!params || params->type != Value::Type::kList) return {};
  for (std::size_t i = 0; i + 1 < params->items.size(); i += 2) {
    if (lower(text_of(&params->items[i])) == name) return text_of(&params->items[i + 1]);
  }
  return {};
}

struct Leaf {
  std::string section;
  const Value* body;
};

bool is_multipart(const Value& body) {
  return body.type == Value::Type::kList && !body.items.empty() &&
         body.items.front().type == Value::Type::kList;
}

// The leaf parts in part order with their section numbers. A message that is
// not multipart is its own part 1.
void leaves(const Value& body, const std::string& section, std::vector<Leaf>& out) {
  if (!is_multipart(body)) {
    if (body.type == Value::Type::kList) out.push_back({section.empty() ? "1" : section, &body});
    return;
  }
  int n = 0;
  for (const Value& child : body.items) {
    if (child.type != Value::Type::kList) break;  // the multipart's subtype follows its parts
    std::string at = (section.empty() ? "" : section + ".") + std::to_string(++n);
    leaves(child, at, out);
  }
}

std::string type_of(const Value& leaf) {
  return lower(text_of(item(leaf, 0))) + "/" + lower(text_of(item(leaf, 1)));
}

// The disposition: after the size come the line count of a text part, and
// the envelope, body and line count of a forwarded message; then the MD5.
const Value* disposition(const Value& leaf) {
  std::string type = type_of(leaf);
  std::size_t at = type.starts_with("text/") ? 9 : type == "message/rfc822" ? 11 : 8;
  const Value* d = item(leaf, at);
  return d && d->type == Value::Type::kList ? d : nullptr;
}

bool is_attachment(const Value& leaf) {
  const Value* d = disposition(leaf);
  return d && lower(text_of(item(*d, 0))) == "attachment";
}

std::vector<Leaf> leaves_of(const Value& structure) {
  std::vector<Leaf> out;
  leaves(structure, "", out);
  return out;
}

}  // namespace

std::optional<TextPart> text_part_of(const Value& structure) {
  const Leaf* html = nullptr;
  std::vector<Leaf> all = leaves_of(structure);
  for (const Leaf& leaf : all) {
    if (is_attachment(*leaf.body)) continue;
    std::string type = type_of(*leaf.body);
    bool plain = type == "text/plain";
    if (!plain && (type != "text/html" || html)) continue;
    if (!plain) {
      html = &leaf;
      continue;
    }
    return TextPart{leaf.section, type, parameter(item(*leaf.body, 2), "charset"),
                    lower(text_of(item(*leaf.body, 5)))};
  }
  if (!html) return std::nullopt;
  return TextPart{html->section, "text/html", parameter(item(*html->body, 2), "charset"),
                  lower(text_of(item(*html->body, 5)))};
}

std::vector<std::string> attachment_names_of(const Value& structure) {
  std::vector<std::string> names;
  for (const Leaf& leaf : leaves_of(structure)) {
    if (!is_attachment(*leaf.body)) continue;
    std::string name = parameter(item(*disposition(*leaf.body), 1), "filename");
    if (name.empty()) name = parameter(item(*leaf.body, 2), "name");
    if (name.empty()) continue;
    // As the reader gives names: valid UTF-8 without control characters.
    std::unique_ptr<char, decltype(&g_free)> valid(
        g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())), &g_free);
    std::string clean;
    for (const char* c = valid.get(); *c; ++c) {
      if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F) clean += *c;
    }
    names.push_back(std::move(clean));
  }
  return names;
}

std::string part_as_message(std::string_view header, const TextPart& part, std::string_view bytes) {
  std::string out;
  bool dropping = false;
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find('\n', at);
    end = end == std::string_view::npos ? header.size() : end + 1;
    std::string_view line = header.substr(at, end - at);
    at = end;
    if (line == "\r\n" || line == "\n") break;  // the blank line that ends the header
    bool folded = line.front() == ' ' || line.front() == '\t';
    if (!folded) {
      std::string name = lower(line.substr(0, line.find(':')));
      dropping = name == "content-type" || name == "content-transfer-encoding";
    }
    if (!dropping) out += line;
  }
  // Only a charset made of token characters goes into the header as is.
  std::string charset;
  for (char c : part.charset) {
    if (g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.') charset += c;
  }
  out += "Content-Type: " + part.type;
  if (!charset.empty()) out += "; charset=" + charset;
  out += "\r\n";
  std::string encoding;
  for (char c : part.encoding) {
    if (g_ascii_isalnum(c) || c == '-') encoding += c;
  }
  if (!encoding.empty()) out += "Content-Transfer-Encoding: " + encoding + "\r\n";
  out += "\r\n";
  out += bytes;
  return out;
}

}  // namespace tamsolix::jobs::triage
