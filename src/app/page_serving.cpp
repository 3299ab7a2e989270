/*
 * Turns a request path into a file with its content type and headers. serve_file trims and decodes
 * the path, asks lookup for candidate names in order and adds headers to the first hit. For an
 * HTML hit it has page_policy rewrite the context's policy text so that the listed script hashes
 * are permitted. The functions only read the context and keep no state between calls.
 */
#include "app/page_serving.h"

#include <optional>

#include "app/identity.h"

namespace tamsolix::app {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // C3 A9 gives (3 << 6) | 0x29 = 0xE9, at least 0x80, and passes; C0 AF gives 0x2F and is refused
  // as overlong.
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Store keys begin with "/" and callers pass paths without one, so it is put back here.
std::optional<ServedFile> lookup(const AppContext& ctx, const std::string& path) {
  std::string key = "/" + path;
  auto body = ctx.files.get(key);
  if (!body) return std::nullopt;
  ServedFile f;
  f.key = key;
  f.body = std::move(*body);
  f.content_type = content_type_for(key);
  return f;
}

}  // namespace

// Works in two passes because one character may span several escapes: "%C3%A9" first becomes two
// raw bytes, which then pass together as one sequence.
std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so "50%" stays "50%".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      raw.push_back(path[i]);
    }
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = utf8_sequence(raw, i);
    if (n == 0) {
      // Skips just one byte, so the bytes after a bad one are still examined and kept if valid.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".ico")) return "image/x-icon";
  if (key.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // With <=, an empty policy or a trailing ";" yields a last empty piece, which is dropped; end +
  // 1 then passes size() and ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) directives.emplace_back(d);
    start = end + 1;
  }
  auto extend = [&](std::string& d) {
    auto has = [&](std::string_view source) {
      // Whole-word match among the directive's sources.
      std::size_t pos = 0;
      while ((pos = d.find(source, pos)) != std::string::npos) {
        bool left = pos == 0 || d[pos - 1] == ' ';
        bool right = pos + source.size() == d.size() || d[pos + source.size()] == ' ';
        if (left && right) return true;
        pos += source.size();
      }
      return false;
    };
    if (!has("'self'")) d += " 'self'";
    for (const auto& h : script_hashes) {
      if (!has(h)) d += " " + h;
    }
  };
  bool found = false;
  for (auto& d : directives) {
    // The space in the prefix keeps longer names such as script-src-elem from matching.
    if (d == "script-src" || d.starts_with("script-src ")) {
      extend(d);
      found = true;
    }
  }
  // Without a script directive a browser falls back to default-src, where the hashes were not
  // added, so a new directive is appended.
  if (!found) {
    std::string d = "script-src";
    extend(d);
    directives.push_back(std::move(d));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<ServedFile> serve_file(const AppContext& ctx, std::string_view request_path) {
  std::string_view path = request_path;
  // Cutting before decoding keeps an escaped "?" (%3F) as part of the file name.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_path(path);
  if (decoded.empty()) {
    decoded = std::string(kMainPage);
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  std::optional<ServedFile> found;
  // "about" tries "/about", "/about.html", "/about/index.html" and then the main page, so an
  // unknown route gets that page instead of an error.
  for (const std::string& candidate :
       {decoded, decoded + ".html", decoded + "/index.html", std::string(kMainPage)}) {
    if ((found = lookup(ctx, candidate))) break;
  }
  if (!found) return fail("asset not found: " + decoded);
  // Tests the key found, not the request, so "/about" served from "/about.html" also carries the
  // policy.
  if (found->key.ends_with(".html") && !ctx.policy.empty()) {
    found->headers.emplace_back("Content-Security-Policy",
                                page_policy(ctx.policy, ctx.script_hashes));
  }
  found->headers.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
  return std::move(*found);
}

}  // namespace tamsolix::app
