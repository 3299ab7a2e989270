#include "jobs/builtin/inbox_triage/text_part.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "jobs/builtin/inbox_triage/gmime_ready.h"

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

std::uint64_t number_of(const Value* v) {
  std::string text = text_of(v);
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() ? n : 0;
}

int hex_digit(char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; }

// "%C3%BC" as the bytes it names; a "%" without two hex digits stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// `bytes` in `charset` as UTF-8; as they are when the charset is unknown or
// they are not in it (the callers make them valid or filter them).
std::string to_utf8(const std::string& bytes, const std::string& charset) {
  if (charset.empty()) return bytes;
  gsize written = 0;
  std::unique_ptr<char, decltype(&g_free)> converted(
      g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(), nullptr,
                &written, nullptr),
      &g_free);
  return converted ? std::string(converted.get(), written) : bytes;
}

// The value of `name` in a parameter list ("charset" "utf-8" ...), any case.
// A server passes on values written the RFC 2231 way as they stand:
// `filename*` "UTF-8''Angebot%20M%C3%BCller.pdf", or split into
// `filename*0*`, `filename*1`...; those win over a plain value beside them
// (a server may add "charset" "us-ascii" of its own beside `charset*`).
std::string parameter(const Value* params, std::string_view name) {
  if (!params || params->type != Value::Type::kList) return {};
  std::optional<std::string> plain;
  std::map<unsigned, std::pair<std::string, bool>> pieces;  // number: value, encoded
  for (std::size_t i = 0; i + 1 < params->items.size(); i += 2) {
    std::string key = lower(text_of(&params->items[i]));
    std::string value = text_of(&params->items[i + 1]);
    if (key == name) {
      if (!plain) plain = std::move(value);
      continue;
    }
    if (!key.starts_with(name) || key.size() == name.size() || key[name.size()] != '*') continue;
    std::string_view rest = std::string_view(key).substr(name.size() + 1);
    bool encoded = rest.empty() || rest.ends_with('*');
    if (rest.ends_with('*')) rest.remove_suffix(1);
    unsigned number = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (!rest.empty() && (error != std::errc() || end != rest.data() + rest.size())) continue;
    pieces.try_emplace(number, std::move(value), encoded);
  }
  if (pieces.empty() || pieces.begin()->first != 0) return plain.value_or("");
  // The first piece, when encoded, starts with the charset and the language:
  // "UTF-8'de'...".
  std::string charset;
  std::string joined;
  unsigned next = 0;
  for (auto& [number, piece] : pieces) {
    if (number != next++) break;  // a gap ends the value
    auto& [value, encoded] = piece;
    std::string_view text = value;
    if (number == 0 && encoded) {
      std::size_t quote = text.find('\'');
      std::size_t second = quote == std::string_view::npos ? quote : text.find('\'', quote + 1);
      if (second != std::string_view::npos) {
        charset = std::string(text.substr(0, quote));
        text.remove_prefix(second + 1);
      }
    }
    joined += encoded ? percent_decoded(text) : std::string(text);
  }
  return to_utf8(joined, charset);
}

struct Leaf {
  std::string section;
  const Value* body;
  bool related;  // in a multipart/related after its root: shown by the HTML text
};

bool is_multipart(const Value& body) {
  return body.type == Value::Type::kList && !body.items.empty() &&
         body.items.front().type == Value::Type::kList;
}

// The multipart's subtype, in lower case: it follows its parts.
std::string subtype_of(const Value& multipart) {
  for (const Value& item : multipart.items) {
    if (item.type != Value::Type::kList) return lower(text_of(&item));
  }
  return {};
}

// The leaf parts in part order with their section numbers. A message that is
// not multipart is its own part 1.
void leaves(const Value& body, const std::string& section, bool related, std::vector<Leaf>& out) {
  if (!is_multipart(body)) {
    if (body.type == Value::Type::kList)
      out.push_back({section.empty() ? "1" : section, &body, related});
    return;
  }
  bool resources = subtype_of(body) == "related";
  int n = 0;
  for (const Value& child : body.items) {
    if (child.type != Value::Type::kList) break;
    std::string at = (section.empty() ? "" : section + ".") + std::to_string(++n);
    leaves(child, at, related || (resources && n > 1), out);
  }
}

std::string type_of(const Value& leaf) {
  return lower(text_of(item(leaf, 0))) + "/" + lower(text_of(item(leaf, 1)));
}

// The disposition: after the size come the line count of a text part, and
// the envelope, body and line count of a forwarded message; then the MD5.
const Value* disposition(const Value& leaf) {
  std::string type = type_of(leaf);
  bool message = type == "message/rfc822" || type == "message/global";
  std::size_t at = type.starts_with("text/") ? 9 : message ? 11 : 8;
  const Value* d = item(leaf, at);
  return d && d->type == Value::Type::kList ? d : nullptr;
}

bool is_attachment(const Value& leaf) {
  const Value* d = disposition(leaf);
  return d && lower(text_of(item(*d, 0))) == "attachment";
}

// Its Content-Disposition "filename", else its Content-Type "name".
std::string file_name(const Value& leaf) {
  const Value* d = disposition(leaf);
  std::string name = d ? parameter(item(*d, 1), "filename") : std::string();
  return name.empty() ? parameter(item(leaf, 2), "name") : name;
}

std::vector<Leaf> leaves_of(const Value& structure) {
  std::vector<Leaf> out;
  leaves(structure, "", false, out);
  return out;
}

}  // namespace

std::vector<TextPart> text_parts_of(const Value& structure) {
  std::vector<TextPart> plain, html;
  for (const Leaf& leaf : leaves_of(structure)) {
    if (is_attachment(*leaf.body)) continue;
    std::string type = type_of(*leaf.body);
    if (type != "text/plain" && type != "text/html") continue;
    (type == "text/plain" ? plain : html)
        .push_back({leaf.section, type, parameter(item(*leaf.body, 2), "charset"),
                    lower(text_of(item(*leaf.body, 5))), number_of(item(*leaf.body, 6))});
  }
  plain.insert(plain.end(), html.begin(), html.end());
  return plain;
}

std::vector<PartContent> part_contents_of(const Value& structure) {
  std::vector<PartContent> parts;
  for (const Leaf& leaf : leaves_of(structure))
    parts.push_back(part_content(type_of(*leaf.body), file_name(*leaf.body),
                                 is_attachment(*leaf.body), leaf.related));
  return parts;
}

bool is_report_of(const Value& structure) {
  if (is_multipart(structure) && subtype_of(structure) == "report") return true;
  std::vector<Leaf> parts = leaves_of(structure);
  return std::any_of(parts.begin(), parts.end(),
                     [](const Leaf& leaf) { return is_report_part(type_of(*leaf.body)); });
}

std::vector<std::string> attachment_names_of(const Value& structure) {
  std::vector<std::string> names;
  for (const Leaf& leaf : leaves_of(structure)) {
    if (!is_attachment(*leaf.body)) continue;
    std::string name = file_name(*leaf.body);
    if (name.empty()) continue;
    // As the reader gives names: encoded words decoded, valid UTF-8 without
    // control characters.
    ensure_gmime_ready();
    std::unique_ptr<char, decltype(&g_free)> decoded(
        g_mime_utils_header_decode_text(nullptr, name.c_str()), &g_free);
    std::unique_ptr<char, decltype(&g_free)> valid(g_utf8_make_valid(decoded.get(), -1), &g_free);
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
  // A header cut short of its line end must not run into the part's type.
  if (!out.empty() && out.back() != '\n') out += out.back() == '\r' ? "\n" : "\r\n";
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
