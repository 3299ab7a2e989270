#pragma once

// Reading IMAP server responses (RFC 3501 section 7): the raw form as it
// comes off the connection, and the parsed form the client works with.
// Pure functions without I/O, so that a fuzzer can drive them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsolix::mail::imap {

// How an IMAP operation failed. The classes are the ones the mail errors are
// made from (mail_error_from_imap).
struct ImapError {
  enum class Kind {
    kIo,        // reading or writing the connection failed (text: the reason)
    kNo,        // the server answered NO (text: its words, code: its response code)
    kBad,       // the server answered BAD
    kClosed,    // the connection ended while an answer was awaited
    kParse,     // an answer that could not be parsed (text: what was wrong)
    kValidate,  // an argument that cannot be sent (text: "invalid character in input: 'c'")
    kAppend,    // APPEND was refused
    kTimedOut,  // the session's deadline passed (with_imap_timeout names the step)
  };
  Kind kind = Kind::kIo;
  std::string text;
  std::string code;  // kNo / kBad: the response code without brackets, e.g. "AUTHENTICATIONFAILED"

  friend bool operator==(const ImapError&, const ImapError&) = default;
};

template <class T>
using ImapResult = Result<T, ImapError>;

// One response as read: its line(s) with each literal's "{n}\r\n" marker left
// in place, and the literals' bytes in order. A literal is read off the
// connection once, into its own string, and moved from there.
struct RawResponse {
  std::string line;
  std::vector<std::string> literals;
};

// A value inside a response: an atom (also NIL's spelling when not asked for
// as NIL), a quoted string or literal, NIL, or a parenthesized list.
struct Value {
  enum class Type { kAtom, kString, kNil, kList };
  Type type = Type::kAtom;
  std::string text;          // atom text, or the string's bytes
  std::vector<Value> items;  // kList

  bool is_string_like() const { return type == Type::kAtom || type == Type::kString; }
};

struct Response {
  enum class Kind { kTagged, kUntagged, kContinuation };
  Kind kind = Kind::kUntagged;
  std::string tag;  // kTagged
  // Status responses (tagged, or untagged OK, NO, BAD, BYE, PREAUTH): the word
  // in upper case, the response code without its brackets (may be empty) and
  // the text after it. kContinuation: `text` is what follows "+ ".
  std::string status;
  std::string code;
  std::string text;
  // Other untagged data: "* <number> <word> ..." or "* <word> ...": the word in
  // upper case, the number when there is one, and the values that follow.
  std::optional<std::uint32_t> number;
  std::string word;
  std::vector<Value> values;
};

// The size of a literal announced at the end of `segment`, one line as read
// up to its LF ("... {123}\r\n", "{123+}\r\n", or with a bare LF), or none
// when the line does not end in one: where a response goes on with a literal.
std::optional<std::uint64_t> announced_literal_size(std::string_view segment);

// Parses one raw response. Fails with a description of what was wrong.
Result<Response, std::string> parse_response(RawResponse raw);

// A quoted string for a command: wrapped in double quotes, every backslash
// doubled, every double quote preceded by a backslash. A CR or LF cannot be
// sent this way and gives kValidate; literals are never used instead.
ImapResult<std::string> quote(std::string_view text);

// Case-insensitive ASCII comparison of an atom with an upper-case word.
bool atom_is(std::string_view atom, std::string_view upper);

}  // namespace tamsolix::mail::imap
