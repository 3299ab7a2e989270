#include "util/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tamsolix::util {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Mail is outside input: a stray byte must neither fail a match nor let one
// run across it, which PCRE2_MATCH_INVALID_UTF gives.
constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

PCRE2_SPTR bytes(std::string_view s) { return reinterpret_cast<PCRE2_SPTR>(s.data()); }

}  // namespace

Regex::Regex(std::string_view pattern) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(bytes(pattern), pattern.size(), kOptions, &error, &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("regular expression " + std::string(pattern) + " at " +
                           std::to_string(offset) + ": " + reinterpret_cast<const char*>(message));
  }
  // The interpreter was a fifth of a triage run's CPU. Where the JIT is not
  // available (no support built in, no executable memory) the compiled code
  // still matches through the interpreter, so a failure here is not one.
  (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;

bool Regex::search(std::string_view subject) const {
  MatchData match(code_->code);
  int rc = pcre2_match(code_->code, bytes(subject), subject.size(), 0, 0, match.data, nullptr);
  return rc >= 0;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  constexpr std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  MatchData match(code_->code);
  // A first try in a buffer of a likely size; on overflow PCRE2 tells the size.
  std::string out(subject.size() + subject.size() / 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(code_->code, bytes(subject), subject.size(), 0, options, match.data,
                              nullptr, bytes(replacement), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');
  }
  return std::string(subject);
}

}  // namespace tamsolix::util
