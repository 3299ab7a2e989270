#include "jobs/builtin/inbox_triage/inbox_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "jobs/builtin/inbox_triage/body_text.h"
#include "jobs/builtin/inbox_triage/gmime_ready.h"
#include "jobs/builtin/inbox_triage/html_text.h"
#include "jobs/builtin/inbox_triage/part_content.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/builtin/inbox_triage/visible_text.h"
#include "util/regex.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

struct GObjectFree {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

// Every text that leaves the reader is valid UTF-8: mail declares charsets it
// does not use, and the texts end up in JSON.
std::string valid_utf8(const char* text) {
  if (!text) return {};
  std::unique_ptr<char, GFree> fixed(g_utf8_make_valid(text, -1));
  return fixed.get();
}

std::string valid_utf8(std::string_view text) {
  std::unique_ptr<char, GFree> fixed(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

// A decoded header text without control characters: an encoded line break
// in a subject must not forge lines in the digest. A tab reads as a blank.
std::string without_controls(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // U+0080 to U+009F
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The last header of that name (any letter case): a repeated header counts
// with its last occurrence.
GMimeHeader* last_header(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (!list) return nullptr;
  GMimeHeader* found = nullptr;
  int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name && g_ascii_strcasecmp(header_name, name) == 0) found = header;
  }
  return found;
}

// The header's unfolded text with encoded words decoded and control
// characters dropped; none without it.
std::optional<std::string> header_text(GMimeObject* object, const char* name) {
  GMimeHeader* header = last_header(object, name);
  if (!header) return std::nullopt;
  return without_controls(valid_utf8(g_mime_header_get_value(header)));
}

// The header's unfolded text as it stands, encoded words and all: an id is
// never decoded, so it cannot come to hold a line break.
std::optional<std::string> raw_header_text(GMimeObject* object, const char* name) {
  GMimeHeader* header = last_header(object, name);
  if (!header || !g_mime_header_get_raw_value(header)) return std::nullopt;
  std::unique_ptr<char, GFree> unfolded(
      g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
  return without_controls(valid_utf8(unfolded.get()));
}

struct Mailbox {
  std::optional<std::string> address;
  std::optional<std::string> name;
};

// The first mailbox of an address header, looking into a group for its first
// member; none when the header is missing or names no mailbox.
std::optional<Mailbox> first_mailbox(GMimeObject* object, const char* name) {
  GMimeHeader* header = last_header(object, name);
  if (!header) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(header);
  if (!raw) return std::nullopt;
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw));
  if (!list) return std::nullopt;
  InternetAddress* found = nullptr;
  int count = internet_address_list_length(list.get());
  for (int i = 0; i < count && !found; ++i) {
    InternetAddress* address = internet_address_list_get_address(list.get(), i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      found = address;
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      int n = members ? internet_address_list_length(members) : 0;
      for (int k = 0; k < n && !found; ++k) {
        InternetAddress* member = internet_address_list_get_address(members, k);
        if (INTERNET_ADDRESS_IS_MAILBOX(member)) found = member;
      }
    }
  }
  if (!found) return std::nullopt;
  return Mailbox{non_empty(without_controls(valid_utf8(
                     internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(found))))),
                 non_empty(without_controls(valid_utf8(internet_address_get_name(found))))};
}

std::string two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// "2024-03-05T09:15:00+01:00" in the zone the sender wrote, "Z" for +00:00.
std::optional<std::string> date_text(GMimeObject* object) {
  auto text = header_text(object, "Date");
  if (!text) return std::nullopt;
  GDateTime* parsed = g_mime_utils_header_decode_date(text->c_str());
  if (!parsed) return std::nullopt;
  char year[8];
  std::snprintf(year, sizeof year, "%04d", g_date_time_get_year(parsed));
  std::string out = std::string(year) + "-" + two(g_date_time_get_month(parsed)) + "-" +
                    two(g_date_time_get_day_of_month(parsed)) + "T" +
                    two(g_date_time_get_hour(parsed)) + ":" + two(g_date_time_get_minute(parsed)) +
                    ":" + two(g_date_time_get_second(parsed));
  long long offset_minutes = g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE;
  g_date_time_unref(parsed);
  if (offset_minutes == 0) return out + "Z";
  out += offset_minutes < 0 ? "-" : "+";
  long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + two(static_cast<int>(magnitude / 60)) + ":" + two(static_cast<int>(magnitude % 60));
}

// "<id>" from an id with any number of angle brackets and blanks around it.
std::optional<std::string> bracketed_id(std::string_view text) {
  std::string_view id = util::trim_unicode_space(text);
  while (id.starts_with('<')) id.remove_prefix(1);
  while (id.ends_with('>')) id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  return "<" + std::string(id) + ">";
}

std::vector<std::string> references(GMimeObject* object) {
  std::vector<std::string> out;
  GMimeHeader* header = last_header(object, "References");
  if (!header || !g_mime_header_get_raw_value(header)) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, g_mime_header_get_raw_value(header));
  if (!refs) return out;
  int count = g_mime_references_length(refs);
  for (int i = 0; i < count; ++i) {
    const char* id = g_mime_references_get_message_id(refs, i);
    if (!id) continue;
    if (auto normalised = bracketed_id(valid_utf8(id))) out.push_back(std::move(*normalised));
  }
  g_mime_references_free(refs);
  return out;
}

bool is_attachment(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition && g_mime_content_disposition_is_attachment(disposition);
}

bool has_type(GMimeObject* part, const char* type, const char* subtype) {
  GMimeContentType* content_type = g_mime_object_get_content_type(part);
  return content_type && g_mime_content_type_is_type(content_type, type, subtype);
}

struct Leaf {
  GMimeObject* part;
  bool related;  // in a multipart/related after its root: shown by the HTML text
};

// The leaf parts below the message's body in part order; a forwarded message
// (message/rfc822) is one leaf, its insides belong to it.
std::vector<Leaf> leaf_parts(GMimeMessage* message) {
  std::vector<Leaf> leaves;
  std::vector<Leaf> stack;
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) stack.push_back({body, false});
  while (!stack.empty()) {
    Leaf leaf = stack.back();
    stack.pop_back();
    if (!GMIME_IS_MULTIPART(leaf.part)) {
      leaves.push_back(leaf);
      continue;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(leaf.part);
    bool related = has_type(leaf.part, "multipart", "related");
    for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
      if (GMimeObject* child = g_mime_multipart_get_part(multipart, i))
        stack.push_back({child, leaf.related || (related && i > 0)});
    }
  }
  return leaves;
}

// The file name of a part: its Content-Disposition "filename", else its
// Content-Type "name"; none without either.
const char* file_name(GMimeObject* part) {
  const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
  return name ? name : g_mime_object_get_content_type_parameter(part, "name");
}

std::vector<std::string> attachment_names(const std::vector<Leaf>& leaves) {
  std::vector<std::string> names;
  for (auto [part, related] : leaves) {
    if (!is_attachment(part)) continue;
    if (const char* name = file_name(part)) names.push_back(without_controls(valid_utf8(name)));
  }
  return names;
}

std::string decoded_text(GMimeObject* part) {
  std::unique_ptr<char, GFree> text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  return valid_utf8(text.get());
}

struct BodyText {
  std::string text;
  bool pictures = false;  // an HTML text that renders to nothing shows pictures
};

// The first text/plain part that is not an attachment and shows words,
// decoded; else the first such text/html part rendered as text; else "". A
// blank plain alternative beside an HTML one that holds the words is not the
// message's text, and neither is one of only zero-width spaces.
BodyText body_text(const std::vector<Leaf>& leaves) {
  std::vector<GMimeObject*> html;
  for (auto [part, related] : leaves) {
    if (!GMIME_IS_TEXT_PART(part) || is_attachment(part)) continue;
    if (has_type(part, "text", "plain")) {
      std::string text = decoded_text(part);
      if (!shows_nothing(text)) return {std::move(text)};
    } else if (has_type(part, "text", "html")) {
      html.push_back(part);
    }
  }
  BodyText out;
  for (GMimeObject* part : html) {
    HtmlText rendered = html_to_text(decoded_text(part));
    std::string text = valid_utf8(rendered.text);
    if (!shows_nothing(text)) return {std::move(text)};
    out.pictures = out.pictures || rendered.pictures;
  }
  return out;
}

std::string lower_ascii(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// "type/subtype" in lower case; "" without a Content-Type.
std::string type_of(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!type) return {};
  return lower_ascii(g_mime_content_type_get_media_type(type)) + "/" +
         lower_ascii(g_mime_content_type_get_media_subtype(type));
}

PartContent content_of(const Leaf& leaf) {
  const char* file = file_name(leaf.part);
  return part_content(type_of(leaf.part), file ? file : "", is_attachment(leaf.part), leaf.related);
}

// A delivery or read report: nobody reads a reply to it.
bool is_report(GMimeMessage* message, const std::vector<Leaf>& leaves) {
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body && type_of(body) == "multipart/report") return true;
  return std::any_of(leaves.begin(), leaves.end(),
                     [](const Leaf& leaf) { return is_report_part(type_of(leaf.part)); });
}

bool has_unsubscribe_words(std::string_view body) {
  static const util::Regex pattern(
      R"((?i)\b(unsubscribe|uitschrijven|afmelden|manage (your )?(email )?preferences)\b)");
  std::size_t count = util::count_chars(body);
  if (count > kUnsubscribeTailChars) {
    std::size_t skip = util::truncate_chars(body, count - kUnsubscribeTailChars).size();
    body.remove_prefix(skip);
  }
  return pattern.search(body);
}

// GMime compares each line that starts with "--" with every boundary still
// open, so its time grows with the nesting depth times the lines: a 5 MiB
// message nested a thousand deep holds a run for seconds, and a few of them
// would keep every run past its time limit. No real mail comes near this many
// parts; past it the parser is stopped and the message is read by its header
// alone. The parts are counted as the parser builds them, whatever spelling
// of their Content-Type it accepted.
constexpr int kMaxParts = 500;

struct PartCount {
  GMimeStream* stream;
  int parts = 0;
};

void count_part(GMimeParser*, const char*, const char*, gint64 offset, gpointer data) {
  auto* count = static_cast<PartCount*>(data);
  // The stream ends here for the parser: it stops after what it buffered.
  if (++count->parts > kMaxParts) g_mime_stream_set_bounds(count->stream, 0, offset);
}

// The header section: everything up to the first empty line.
std::string_view header_section(std::string_view raw) {
  for (std::size_t i = raw.find('\n'); i != std::string_view::npos; i = raw.find('\n', i + 1)) {
    std::size_t next = i + 1;
    if (next < raw.size() && raw[next] == '\r') ++next;
    if (next < raw.size() && raw[next] == '\n') return raw.substr(0, next + 1);
  }
  return raw;
}

// The message, and whether it has more parts than the reader reads.
std::pair<GMimeMessage*, bool> parse_message(std::string_view raw) {
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  PartCount count{stream.get()};
  g_mime_parser_set_header_regex(parser.get(), "(?i)^content-type$", count_part, &count);
  GMimeMessage* message = g_mime_parser_construct_message(parser.get(), nullptr);
  return {message, count.parts > kMaxParts};
}

}  // namespace

InboxMessage read_inbox_message(std::uint32_t uid, std::string_view raw, bool header_only,
                                const std::vector<PartContent>& beside) {
  ensure_gmime_ready();
  InboxMessage m;
  m.uid = uid;
  auto [parsed, too_many_parts] = parse_message(raw);
  GPtr<GMimeMessage> message(parsed);
  if (too_many_parts) message.reset(parse_message(header_section(raw)).first);
  if (!message) {
    m.subject = kUnreadableSubject;
    return m;
  }
  GMimeObject* top = GMIME_OBJECT(message.get());

  if (auto from = first_mailbox(top, "From")) {
    m.from = from->address;
    m.from_name = from->name;
  }
  if (auto reply_to = first_mailbox(top, "Reply-To")) m.reply_to = reply_to->address;
  m.subject = header_text(top, "Subject").value_or("");
  m.date = date_text(top);
  if (auto id = raw_header_text(top, "Message-ID")) m.message_id = bracketed_id(*id);
  m.references = references(top);
  if (auto precedence = header_text(top, "Precedence")) {
    m.precedence = non_empty(std::string(util::trim_unicode_space(*precedence)));
  }
  m.list_unsubscribe = last_header(top, "List-Unsubscribe") != nullptr;
  m.list_id = last_header(top, "List-Id") != nullptr;
  if (auto auto_submitted = header_text(top, "Auto-Submitted")) {
    std::string_view value = util::trim_unicode_space(*auto_submitted);
    m.auto_submitted = !value.empty() && g_ascii_strcasecmp(std::string(value).c_str(), "no") != 0;
  }

  if (header_only) {
    m.text = kTooLargeText;
    m.text_not_read = std::string(kTooLargeReason);
    return m;
  }
  if (too_many_parts) {
    m.text_not_read = std::string(kTooManyPartsReason);
    m.text = util::format_text(kTextNotReadText, {kTooManyPartsReason});
    return m;
  }
  std::vector<Leaf> leaves = leaf_parts(message.get());
  m.attachments = attachment_names(leaves);
  m.report = is_report(message.get(), leaves);
  BodyText body = body_text(leaves);
  m.head = util::truncate_chars(body.text, kHeadChars);
  m.unsubscribe_text = has_unsubscribe_words(body.text);
  CutText cut = cut_quotes_and_signatures(body.text);
  // Judged on the text the AI is given: a signature or a quote it never
  // gets is no text of the message's own.
  if (shows_nothing(cut.text)) {
    std::vector<PartContent> parts = beside;
    for (const Leaf& leaf : leaves) parts.push_back(content_of(leaf));
    if (body.pictures) parts.push_back(PartContent::kPicture);
    BlankText blank = cut.quote       ? BlankText::kQuote
                      : cut.signature ? BlankText::kSignature
                                      : BlankText::kBlank;
    if (auto reason = no_text_reason(blank, parts)) {
      m.text_not_read = std::string(*reason);
      m.text = util::format_text(kTextNotReadText, {*reason});
      return m;
    }
  }
  m.text = util::truncate_chars(cut.text, kTextChars);
  return m;
}

}  // namespace tamsolix::jobs::triage
