/*
 * Turns the raw text of a server response into a Response, and escapes text for sending as a
 * quoted string. parse_response strips the line end, reads the tag and the first word, then either
 * splits a status answer into code and text or collects values until the line is used up. The
 * values come from a Reader, which moves forward through the line and recurses into lists. At a
 * literal's marker it takes the next entry of the literals vector, so markers and entries must be
 * in the same order. Syntax errors come back as text in the Result.
 */
#include "mail/imap/imap_response.h"

#include <algorithm>
#include <charconv>

namespace tamsolix::mail::imap {
namespace {

// Changes a to z alone, whatever the locale, so the bytes of UTF-8 names pass through untouched.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// Lists nest at most this deep; deeper is taken as a hostile answer.
constexpr int kMaxDepth = 64;

// Walks the line of a RawResponse; literals are taken from it in order.
class Reader {
 public:
  // Keeps a reference and a view of the line, so `raw` must outlive the Reader and its line must
  // not change meanwhile.
  explicit Reader(RawResponse& raw) : raw_(raw), s_(raw.line) {}

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  std::size_t pos() const { return pos_; }
  std::string_view rest() const { return s_.substr(std::min(pos_, s_.size())); }

  void advance(std::size_t n) { pos_ = std::min(pos_ + n, s_.size()); }
  void skip_spaces() {
    while (!at_end() && s_[pos_] == ' ') ++pos_;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // Characters up to the next space (or the end).
  std::string_view word() {
    std::size_t start = pos_;
    while (!at_end() && s_[pos_] != ' ') ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // The outermost value has depth 0 and each list adds one, so a value inside 65 open lists is
  // refused. The limit keeps a long run of "(" from exhausting the stack through recursion.
  Result<Value, std::string> value(int depth = 0) {
    if (depth > kMaxDepth) return fail(std::string("lists nested too deep"));
    char c = peek();
    if (at_end()) return fail(std::string("a value was expected"));
    if (c == '(') {
      ++pos_;
      Value list{Value::Type::kList, {}, {}};
      for (;;) {
        // Blanks are skipped but not required: "(a(b))" reads as the atom a followed by a list.
        skip_spaces();
        if (at_end()) return fail(std::string("a list was not closed"));
        if (eat(')')) return list;
        TRY(item, value(depth + 1));
        list.items.push_back(std::move(item));
      }
    }
    if (c == '"') return quoted();
    if (c == '{' || (c == '~' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{')) return literal();
    if (c == ')') return fail(std::string("unexpected ')'"));
    return atom();
  }

 private:
  Result<Value, std::string> quoted() {
    ++pos_;  // opening quote
    Value v{Value::Type::kString, {}, {}};
    for (;;) {
      if (at_end()) return fail(std::string("a quoted string was not closed"));
      char c = s_[pos_++];
      if (c == '"') return v;
      // The byte after a backslash is taken as it is, so an escaped quote does not end the string:
      // "a\"b\\c" gives a"b\c.
      if (c == '\\') {
        if (at_end()) return fail(std::string("a quoted string was not closed"));
        v.text += s_[pos_++];
        continue;
      }
      if (c == '\r' || c == '\n') return fail(std::string("a quoted string was not closed"));
      v.text += c;
    }
  }

  // The line holds just the marker; the bytes wait in raw_.literals. After "{9}\r\n" the position
  // is past the LF, and whatever followed the literal is read on from there.
  Result<Value, std::string> literal() {
    if (peek() == '~') ++pos_;  // literal8
    ++pos_;                     // "{"
    std::size_t start = pos_;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, n);
    if (ec != std::errc() || p == s_.data() + start) return fail(std::string("a bad literal size"));
    eat('+');
    if (!eat('}')) return fail(std::string("a bad literal size"));
    if (!eat('\r') && peek() != '\n') return fail(std::string("a literal without its line end"));
    if (!eat('\n')) return fail(std::string("a literal without its line end"));
    if (next_literal_ >= raw_.literals.size())
      return fail(std::string("a literal announced but not read"));
    std::string& bytes = raw_.literals[next_literal_++];
    // A size that differs from the marker means line and literals are out of step, so it is
    // checked before the bytes are moved out.
    if (bytes.size() != n) return fail(std::string("a literal of the wrong size"));
    return Value{Value::Type::kString, std::move(bytes), {}};
  }

  Result<Value, std::string> atom() {
    std::size_t start = pos_;
    while (!at_end()) {
      char c = s_[pos_];
      if (c == '[') {
        // BODY[HEADER], [Gmail]/Sent Mail as an atom: a bracketed part may hold
        // blanks and parentheses.
        std::size_t close = s_.find(']', pos_);
        if (close == std::string_view::npos) return fail(std::string("a '[' was not closed"));
        pos_ = close + 1;
        continue;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and a UTF-8
      // name would break off as if at a control character.
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n' ||
          static_cast<unsigned char>(c) < 0x20)
        break;
      ++pos_;
    }
    // Success must always consume something: an empty atom at a control character would keep the
    // loops that call value() running for ever.
    if (pos_ == start) return fail(std::string("an unexpected character"));
    std::string_view text = s_.substr(start, pos_ - start);
    // Only the bare word in any case becomes kNil; a quoted "NIL" goes through quoted() and stays
    // a string.
    if (atom_is(text, "NIL")) return Value{Value::Type::kNil, {}, {}};
    return Value{Value::Type::kAtom, std::string(text), {}};
  }

  RawResponse& raw_;
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t next_literal_ = 0;
};

bool is_status_word(std::string_view w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// "[code] text" or "text" after a status word.
Result<void, std::string> read_status_rest(Reader& r, Response& out) {
  r.skip_spaces();
  if (r.eat('[')) {
    std::string_view rest = r.rest();
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail(std::string("a response code was not closed"));
    out.code = std::string(rest.substr(0, close));
    r.advance(close + 1);
    r.skip_spaces();
  }
  out.text = std::string(r.rest());
  return ok();
}

}  // namespace

// Works backwards from the end of the line: "{12+}\r\n" loses its line end, the brace and the
// plus, and the digits after the last "{" give 12.
std::optional<std::uint64_t> announced_literal_size(std::string_view segment) {
  if (!segment.empty() && segment.back() == '\n') segment.remove_suffix(1);
  if (!segment.empty() && segment.back() == '\r') segment.remove_suffix(1);
  if (segment.empty() || segment.back() != '}') return std::nullopt;
  segment.remove_suffix(1);
  if (!segment.empty() && segment.back() == '+') segment.remove_suffix(1);
  std::size_t open = segment.rfind('{');
  if (open == std::string_view::npos || open + 1 == segment.size()) return std::nullopt;
  std::string_view digits = segment.substr(open + 1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The digits must reach the end, so "{1x}" announces nothing; a number too big for 64 bits fails
  // through `ec`.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Only `atom` is folded, so a lower-case letter in `upper_word` can never match.
bool atom_is(std::string_view atom, std::string_view upper_word) {
  if (atom.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < atom.size(); ++i)
    if (upper(atom[i]) != upper_word[i]) return false;
  return true;
}

Result<Response, std::string> parse_response(RawResponse raw) {
  // The line end is not part of any value.
  std::string& line = raw.line;
  // Just one line end goes. A line closing with "{9}\r\n\r\n" keeps the first, which literal()
  // demands after the marker.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Reader r(raw);
  Response out;
  if (r.eat('+')) {
    out.kind = Response::Kind::kContinuation;
    r.eat(' ');
    out.text = std::string(r.rest());
    return out;
  }
  std::string_view tag = r.word();
  if (tag.empty()) return fail(std::string("an empty response"));
  if (!r.eat(' ')) return fail(std::string("a response without content"));
  std::string_view first = r.word();
  if (tag == "*") {
    out.kind = Response::Kind::kUntagged;
    // "* <number> <word> ..." (EXISTS, RECENT, EXPUNGE, FETCH)
    if (!first.empty() && first.front() >= '0' && first.front() <= '9') {
      std::uint32_t n = 0;
      auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), n);
      // Trailing characters ("17x") and numbers above 4294967295 are refused rather than cut
      // short.
      if (ec != std::errc() || p != first.data() + first.size())
        return fail(std::string("a bad message number"));
      out.number = n;
      r.skip_spaces();
      first = r.word();
      if (first.empty()) return fail(std::string("a number without a word"));
    }
  } else {
    out.kind = Response::Kind::kTagged;
    out.tag = std::string(tag);
  }
  std::string word = to_upper(first);
  // Status text is free wording, so it is kept whole; read as values, a lone parenthesis in it
  // would fail the response.
  if (!out.number && is_status_word(word)) {
    out.status = word;
    auto rest = read_status_rest(r, out);
    if (!rest) return fail(std::move(rest).error());
    return out;
  }
  if (out.kind == Response::Kind::kTagged)
    return fail("a tagged answer that is not OK, NO or BAD: " + word);
  out.word = std::move(word);
  for (;;) {
    r.skip_spaces();
    if (r.at_end()) break;
    TRY(v, r.value());
    out.values.push_back(std::move(v));
  }
  return out;
}

ImapResult<std::string> quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // A line break would end the command early, and a backslash cannot escape it.
    if (c == '\r' || c == '\n')
      return fail(ImapError{ImapError::Kind::kValidate,
                            "invalid character in input: '" + std::string(1, c) + "'",
                            {}});
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tamsolix::mail::imap
