// A message read in part, from what the server says of it: its structure
// (BODYSTRUCTURE), its header section and the bytes of a text part. Whatever
// the server sends, the names and texts that come out are valid UTF-8, and the
// header rebuilt for the part holds the message's own header lines, in their
// order, and only the part's Content-Type and Content-Transfer-Encoding
// besides, each a line of its own made of plain tokens.
//
// Input: the structure in IMAP syntax up to the first LF, then the header
// section up to its first blank line, then the part's bytes.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/text_part.h"
#include "mail/imap/imap_response.h"

namespace {

using namespace tamsolix::jobs::triage;
namespace imap = tamsolix::mail::imap;

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// The lines of `text`, each with its LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::size_t take = lf == std::string_view::npos ? text.size() : lf + 1;
    out.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return out;
}

bool token(std::string_view text, std::string_view extra) {
  for (char c : text) {
    if (!g_ascii_isalnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return !text.empty();
}

bool named(std::string_view line, std::string_view name) {
  return line.size() >= name.size() &&
         g_ascii_strncasecmp(line.data(), name.data(), name.size()) == 0;
}

void check_rebuilt(std::string_view header, const TextPart& part, std::string_view bytes,
                   const std::vector<PartContent>& beside) {
  std::string made = part_as_message(header, part, bytes);
  check(made.size() >= bytes.size() && made.ends_with(bytes));
  std::string_view head(made.data(), made.size() - bytes.size());
  check(head.ends_with("\r\n\r\n"));
  head.remove_suffix(2);
  std::vector<std::string_view> lines = lines_of(head);
  // The part's own lines last: its type, then its encoding when it has one.
  std::string_view last = lines.back();
  if (named(last, "Content-Transfer-Encoding: ") && last.size() > 29) {
    check(token(last.substr(27, last.size() - 29), "-") && last.ends_with("\r\n"));
    lines.pop_back();
  }
  check(!lines.empty());
  std::string_view type = lines.back();
  lines.pop_back();
  std::string expected = "Content-Type: " + part.type;
  check(type.starts_with(expected) && type.ends_with("\r\n"));
  std::string_view rest = type.substr(expected.size(), type.size() - expected.size() - 2);
  if (!rest.empty()) check(rest.starts_with("; charset=") && token(rest.substr(10), "-_."));
  // The rest: the message's own header lines, in their order, but its type
  // and encoding.
  std::vector<std::string_view> own = lines_of(header);
  auto bare = [](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::size_t at = 0;
  for (std::string_view line : lines) {
    while (at < own.size() && bare(own[at]) != bare(line)) ++at;
    check(at < own.size());
    ++at;
    check(!named(line, "content-type:") && !named(line, "content-transfer-encoding:"));
  }
  InboxMessage m = read_inbox_message(1, made, false, beside);
  check(valid_utf8(m.text) && valid_utf8(m.subject));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t lf = in.find('\n');
  std::string_view structure_text = in.substr(0, lf);
  std::string_view rest = lf == std::string_view::npos ? std::string_view() : in.substr(lf + 1);
  std::size_t blank = rest.find("\r\n\r\n");
  std::size_t header_end = blank == std::string_view::npos ? rest.size() : blank + 4;
  std::string_view header = rest.substr(0, header_end);
  std::string_view bytes = rest.substr(header_end);

  auto parsed = imap::parse_response(
      {"* 1 FETCH (BODYSTRUCTURE " + std::string(structure_text) + ")\r\n", {}});
  if (!parsed || parsed->values.size() != 1 || parsed->values[0].items.size() < 2) return 0;
  const imap::Value& structure = parsed->values[0].items[1];
  for (const std::string& name : attachment_names_of(structure)) {
    check(valid_utf8(name));
    for (char c : name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  (void)is_report_of(structure);
  std::vector<PartContent> beside = part_contents_of(structure);
  std::vector<TextPart> parts = text_parts_of(structure);
  for (std::size_t i = 0; i < parts.size() && i < kTextPartsTried; ++i)
    check_rebuilt(header, parts[i], bytes, beside);
  return 0;
}
