#pragma once

// Perl-style regular expressions on PCRE2, Unicode-aware: the subject and the
// pattern are UTF-8, "(?i)" folds case the Unicode way and \b, \w and \s know
// every script. Compile each pattern once, into a process-wide value (a
// function-local static), and share it: matching is read-only and needs no
// lock; each call brings its own match data.

#include <memory>
#include <string>
#include <string_view>

namespace tamsolix::util {

class Regex {
 public:
  // Compiles `pattern`. A pattern that does not compile is a defect of the
  // build (every pattern is a fixed text), so it throws std::logic_error.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whether the pattern matches anywhere in `subject`. Bytes that are not
  // UTF-8 never match a character and never fail the call.
  bool search(std::string_view subject) const;

  // `subject` with every match replaced by `replacement`, a PCRE2 template in
  // which "${1}" stands for the first group. A subject that cannot be
  // substituted (no valid UTF-8 around a match) comes back unchanged.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace tamsolix::util
