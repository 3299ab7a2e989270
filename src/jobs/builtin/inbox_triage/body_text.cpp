#include "jobs/builtin/inbox_triage/body_text.h"

#include <vector>

#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The line without white space at its end; also drops the "\r" of a CRLF end.
std::string_view trim_end(std::string_view line) {
  std::string_view t = util::trim_unicode_space(line);
  if (t.empty()) return line.substr(0, 0);
  return line.substr(0, static_cast<std::size_t>(t.data() + t.size() - line.data()));
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// `t` and `next` are trimmed; `next` is null on the last line.
bool is_quote_header(std::string_view t, const std::string_view* next) {
  if (t.starts_with("On ")) {
    if (t.ends_with("wrote:")) return true;
    // Mail clients wrap a long English header over two lines.
    if (next && next->ends_with("wrote:")) return true;
  }
  if (t.starts_with("Op ") && contains(t, " schreef") && t.ends_with(":")) return true;
  if (t.starts_with("Am ") && contains(t, " schrieb") && t.ends_with(":")) return true;
  if (t.starts_with("Le ") && contains(t, "a \xC3\xA9" "crit") && t.ends_with(":")) return true;
  if (t.starts_with("-----Original Message-----")) return true;
  if (t.starts_with(std::string(32, '_'))) return true;
  if (t.starts_with("From:") && next && (next->starts_with("Sent:") || next->starts_with("Date:")))
    return true;
  return false;
}

bool is_signature(std::string_view raw, std::string_view t) {
  // "-- " is the signature separator; its blank is gone once the end is trimmed.
  return raw == "--" || t == "Sent from my iPhone" || t == "Sent from my Android" ||
         t.starts_with("Get Outlook for ");
}

bool is_blank(std::string_view line) { return util::trim_unicode_space(line).empty(); }

}  // namespace

CutText cut_quotes_and_signatures(std::string_view body) {
  std::vector<std::string_view> lines = split_lines(body);
  CutText cut;
  std::string kept;
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view raw = trim_end(lines[i]);
    std::string_view t = util::trim_unicode_space(lines[i]);
    std::string_view next_trimmed;
    const std::string_view* next = nullptr;
    if (i + 1 < lines.size()) {
      next_trimmed = util::trim_unicode_space(lines[i + 1]);
      next = &next_trimmed;
    }
    if (is_signature(raw, t)) {
      cut.signature = true;
      break;
    }
    if (is_quote_header(t, next)) {
      cut.quote = true;
      break;
    }
    if (t.starts_with(">")) {
      cut.quote = true;
      continue;
    }
    if (!first) kept += '\n';
    kept += raw;
    first = false;
  }

  std::string out;
  bool previous_blank = false;
  for (std::string_view line : split_lines(util::trim_unicode_space(kept))) {
    bool blank = is_blank(line);
    if (!blank || !previous_blank) {
      out += line;
      out += '\n';
    }
    previous_blank = blank;
  }
  cut.text = trim_end(out);
  return cut;
}

}  // namespace tamsolix::jobs::triage
