#include "mail/email_message.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "mail/email_address.h"
#include "mail/texts.h"
#include "util/base64.h"
#include "util/random_bytes.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

constexpr std::size_t kFoldAt = 78;        // preferred line length of a header
constexpr std::size_t kMaxLine = 998;      // hard limit of a line, CR LF not counted
constexpr std::size_t kQpLine = 76;        // quoted-printable line, soft break included
constexpr std::size_t kBase64Line = 76;    // base64 body line
constexpr std::size_t kEncodedChunk = 36;  // bytes per encoded word: 48 base64 digits

const char* const kCrlf = "\r\n";

bool is_atext(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80 || u <= 0x20 || u == 0x7F) return false;
  return std::string_view("()<>[]:;@\\,.\"").find(c) == std::string_view::npos;
}

bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text)
    if (c != '.' && !is_atext(c)) return false;
  return true;
}

bool is_quoted_local_part(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i + 1 >= text.size()) return false;
    } else if (text[i] == '"') {
      return false;
    }
  }
  return true;
}

// The length of the UTF-8 sequence starting at `i`, so that an encoded word
// never ends inside a character (a reader decodes each word on its own).
std::size_t utf8_length(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// RFC 2047 "B" words of at most 60 characters each.
std::vector<std::string> encoded_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t len = utf8_length(text, end);
      if (end + len - start > kEncodedChunk && end > start) break;
      end += len;
    }
    words.push_back("=?utf-8?B?" + util::base64_encode(text.substr(start, end - start)) + "?=");
    start = end;
  }
  return words;
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// "Name: t1 t2 ...", folded before a token (CR LF and the blank that joined
// it) once the line would pass 78 characters. Unfolding gives back the tokens
// joined by single blanks.
std::string header(std::string_view name, const std::vector<std::string>& tokens) {
  std::string out(name);
  out += ':';
  std::size_t line = out.size();
  for (const auto& t : tokens) {
    if (line + 1 + t.size() > kFoldAt && line > name.size() + 1) {
      out += kCrlf;
      line = 0;
    }
    out += ' ';
    out += t;
    line += 1 + t.size();
  }
  out += kCrlf;
  return out;
}

// Header text that a reader might take for something else is sent as encoded
// words: non-ASCII, control characters, or a "=?" that would look like one.
bool needs_encoding(std::string_view text) {
  return !is_printable_ascii(text) || text.find("=?") != std::string_view::npos;
}

// Whether `token` fits on the first line of header `name` ("Name: token"),
// the longest a line holding it can be: a word longer than that could never
// be folded to stay within the line limit.
bool fits_a_line(std::string_view name, std::string_view token) {
  return name.size() + 2 + token.size() <= kMaxLine;
}

bool all_fit(std::string_view name, const std::vector<std::string>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(),
                     [&](const std::string& t) { return fits_a_line(name, t); });
}

// Header text as words to fold between. Text with a word too long for any
// line is sent as encoded words, which can be cut anywhere.
std::vector<std::string> unstructured_tokens(std::string_view name, std::string_view text) {
  if (needs_encoding(text)) return encoded_words(text);
  auto words = split_blanks(text);
  if (!all_fit(name, words)) return encoded_words(text);
  return words;
}

// A display name in plain ASCII: atoms when it is made of them, one quoted
// string otherwise.
std::vector<std::string> plain_name_tokens(const std::string& name) {
  bool atoms = true;
  for (char c : name)
    if (c != ' ' && !is_atext(c)) atoms = false;
  if (atoms && name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos)
    return split_blanks(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return {quoted + "\""};
}

// The From mailbox: the bare address, or the display name and the address in
// angle brackets, the name as atoms, a quoted string or encoded words. A line
// break in a stored name (whatever wrote it) becomes a blank: no header may
// carry a raw CR or LF, or a name could add headers of its own.
std::vector<std::string> mailbox_tokens(const std::optional<std::string>& display_name,
                                        const std::string& address) {
  std::vector<std::string> tokens;
  if (display_name && !display_name->empty()) {
    std::string name = line_breaks_as_blanks(*display_name);
    if (needs_encoding(name)) {
      tokens = encoded_words(name);
    } else {
      tokens = plain_name_tokens(name);
      if (!all_fit("From", tokens)) tokens = encoded_words(name);
    }
    tokens.push_back("<" + address + ">");
  } else {
    tokens.push_back(address);
  }
  return tokens;
}

struct Body {
  std::string encoding;
  std::string bytes;  // ends with CR LF unless empty
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += kCrlf;
    out += lines[i];
  }
  return out;
}

bool fits_7bit(std::string_view text) {
  for (auto line : lines_of(text)) {
    if (line.size() > kMaxLine) return false;
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80 || u == 0 || u == '\r') return false;
    }
  }
  return true;
}

std::string quoted_printable(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::vector<std::string> out;
  for (auto line : lines_of(text)) {
    std::string encoded;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      unsigned char u = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string token;
      if ((u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last)) {
        token = std::string(1, static_cast<char>(u));
      } else {
        token = {'=', hex[u >> 4], hex[u & 15]};
      }
      if (width + token.size() > kQpLine - 1) {
        encoded += "=\r\n";
        width = 0;
      }
      encoded += token;
      width += token.size();
    }
    out.push_back(std::move(encoded));
  }
  return join_lines(out);
}

std::string base64_body(std::string_view text) {
  std::string canonical;
  for (char c : text) {
    if (c == '\n') canonical += '\r';
    canonical += c;
  }
  std::string b64 = util::base64_encode(canonical);
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += kBase64Line) {
    out += b64.substr(i, kBase64Line);
    out += kCrlf;
  }
  return out;
}

Body encode_body(std::string_view body) {
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text += body[i];
  }
  Body out;
  if (fits_7bit(text)) {
    std::vector<std::string> lines;
    for (auto line : lines_of(text)) lines.emplace_back(line);
    out = {"7bit", join_lines(lines)};
  } else {
    std::string qp = quoted_printable(text);
    std::string b64 = base64_body(text);
    out = qp.size() <= b64.size() ? Body{"quoted-printable", std::move(qp)}
                                  : Body{"base64", std::move(b64)};
  }
  if (!out.bytes.empty() && !out.bytes.ends_with(kCrlf)) out.bytes += kCrlf;
  return out;
}

}  // namespace

std::string line_breaks_as_blanks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string normalize_message_id(std::string_view text) {
  std::string line = util::one_line(text);
  std::string_view id = line;
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return "<" + std::string(id) + ">";
}

Result<std::string> make_message_id(std::string_view mailbox_address) {
  TRY(bytes, util::random_bytes(12));
  static const char* hex = "0123456789abcdef";
  std::string digits;
  for (unsigned char b : bytes) {
    digits += hex[b >> 4];
    digits += hex[b & 15];
  }
  auto at = mailbox_address.rfind('@');
  std::string_view domain =
      at == std::string_view::npos ? kFallbackMessageIdDomain : mailbox_address.substr(at + 1);
  return "<" + digits + ".tamsolix@" + std::string(domain) + ">";
}

bool parses_as_address(std::string_view text) {
  if (!is_printable_ascii(text)) return false;
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = text.substr(0, at);
  std::string_view domain = text.substr(at + 1);
  if (!is_dot_atom(local) && !is_quoted_local_part(local)) return false;
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    std::string_view inner = domain.substr(1, domain.size() - 2);
    return !inner.empty() && inner.find_first_of("[]\\ ") == std::string_view::npos;
  }
  return is_dot_atom(domain);
}

std::string rfc5322_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

Result<std::string> render_email_message(const MailConfig& config, const OutgoingMail& mail,
                                         std::string_view message_id,
                                         std::chrono::system_clock::time_point now) {
  if (!parses_as_address(config.email))
    return fail(util::format_text(kNotASenderAddress, {config.email}));
  std::string to = util::one_line(mail.to);
  if (!is_email_address(to)) return fail(util::format_text(kNotOneAddress, {to}));
  if (!parses_as_address(to)) return fail(util::format_text(kNotAnAddress, {to}));
  // No SMTP server takes a longer path, and a longer one would make a To line
  // no folding can bring within the line limit.
  if (to.size() > kMaxAddressLength) return fail(std::string(kAddressTooLong));

  std::string subject = util::one_line(mail.subject);
  if (mail.in_reply_to) {
    bool has_prefix = subject.size() >= 3 && (subject[0] | 0x20) == 'r' &&
                      (subject[1] | 0x20) == 'e' && subject[2] == ':';
    if (!has_prefix) subject = "Re: " + subject;
  }
  // The message id is ours, but it arrives as text: a line break in it would
  // end the header.
  std::string id = util::one_line(message_id);
  if (id.empty() || !is_printable_ascii(id))
    return fail(util::format_text(kCouldNotBuild, {"the message id is not printable ASCII"}));

  Body body = encode_body(mail.body);

  std::string out;
  out += header("From", mailbox_tokens(config.display_name, config.email));
  out += header("To", {to});
  out += header("Subject", unstructured_tokens("Subject", subject));
  out += header("Message-ID", {id});
  out += header("Content-Type", {"text/plain;", "charset=utf-8"});
  if (mail.in_reply_to) {
    std::string n = normalize_message_id(*mail.in_reply_to);
    std::vector<std::string> refs;
    for (const auto& r : mail.references) refs.push_back(normalize_message_id(r));
    if (std::find(refs.begin(), refs.end(), n) == refs.end()) refs.push_back(n);
    // Ids come from other people's mail: anything but printable ASCII would
    // be raw 8-bit in a header, so such a header is written encoded. An id
    // too long for one line cannot be folded or cut without becoming another
    // id, so it is left out.
    auto id_tokens = [](std::string_view name, const std::string& id) {
      return fits_a_line(name, id) ? unstructured_tokens(name, id) : std::vector<std::string>{};
    };
    auto replied = id_tokens("In-Reply-To", n);
    if (!replied.empty()) out += header("In-Reply-To", replied);
    std::vector<std::string> tokens;
    for (const auto& r : refs) {
      auto t = id_tokens("References", r);
      tokens.insert(tokens.end(), t.begin(), t.end());
    }
    if (!tokens.empty()) out += header("References", tokens);
  }
  out += header("Content-Transfer-Encoding", {body.encoding});
  out += header("MIME-Version", {"1.0"});
  out += header("Date", {rfc5322_date(now)});
  out += kCrlf;
  out += body.bytes;
  return out;
}

}  // namespace tamsolix::mail
