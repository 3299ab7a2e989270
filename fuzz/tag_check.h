#pragma once

// The fuzz targets' own test of a text holding a tag a reader could take for
// a marker: a "<" in one of its forms, any separators, then the marker's
// words with any separators between them; or the words, any separators and
// a ">" in one of its forms. Written out apart from the neutraliser and with
// fewer forms (ASCII letters only), so that what it finds is surely a tag.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz_check {

inline bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool starts_ignoring_case(std::string_view s, std::size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

struct Form {
  std::string_view text;
  // A numeric reference is that character only where its digits end.
  bool (*more_digits)(char);
};

inline bool no_digits(char) { return false; }
inline bool decimal(char c) { return c >= '0' && c <= '9'; }

// The character, its references, and its full-width and small forms.
constexpr Form kOpeners[] = {{"<", no_digits},           {"&lt", no_digits},
                             {"&#60", decimal},          {"&#060", decimal},
                             {"&#x3c", ascii_hex},       {"\xEF\xBC\x9C", no_digits},
                             {"\xEF\xB9\xA4", no_digits}};
constexpr Form kClosers[] = {{">", no_digits},           {"&gt", no_digits},
                             {"&#62", decimal},          {"&#062", decimal},
                             {"&#x3e", ascii_hex},       {"\xEF\xBC\x9E", no_digits},
                             {"\xEF\xB9\xA5", no_digits}};

// The end of a form of `forms` at `at`, or npos.
inline std::size_t form_at(std::string_view s, std::size_t at, std::span<const Form> forms) {
  for (const Form& form : forms) {
    std::size_t end = at + form.text.size();
    if (starts_ignoring_case(s, at, form.text) && !(end < s.size() && form.more_digits(s[end])))
      return end;
  }
  return std::string_view::npos;
}

// Characters outside ASCII that stand between a bracket and the words, or
// between two words, unseen or as a mark: the full-width solidus, the
// no-break and ideographic spaces, the zero-width space, the byte order mark
// and the soft hyphen.
constexpr std::string_view kWideSeparators[] = {"\xEF\xBC\x8F", "\xC2\xA0",     "\xE3\x80\x80",
                                                "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC2\xAD"};

// Past one separator at `i` (an ASCII byte that is not a letter or digit, or
// one of the characters above), or `i` when none stands there.
inline std::size_t past_one_separator(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (static_cast<unsigned char>(s[i]) < 0x80 && !ascii_alnum(s[i])) return i + 1;
  for (std::string_view wide : kWideSeparators) {
    if (s.substr(i).starts_with(wide)) return i + wide.size();
  }
  return i;
}

// For each position of `s`, where the run of separators from it ends: found
// once, so that a long run of "<" costs no more than a short one.
inline std::vector<std::size_t> separator_run_ends(std::string_view s) {
  std::vector<std::size_t> ends(s.size() + 1);
  for (std::size_t i = s.size() + 1; i-- > 0;) {
    std::size_t next = past_one_separator(s, i);
    ends[i] = next == i ? i : ends[next];
  }
  return ends;
}

// The end of the words spelled from `i`, separators between them; or npos.
inline std::size_t words_end(std::string_view s, const std::vector<std::size_t>& run_ends,
                             std::size_t i, std::span<const std::string_view> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) i = run_ends[i];
    if (!starts_ignoring_case(s, i, words[k])) return std::string_view::npos;
    i += words[k].size();
  }
  return i;
}

inline bool closer_follows(std::string_view s, std::size_t i) {
  for (;;) {
    if (form_at(s, i, kClosers) != std::string_view::npos) return true;
    std::size_t next = past_one_separator(s, i);
    if (next == i) return false;
    i = next;
  }
}

inline bool holds_a_tag(std::string_view s, std::span<const std::string_view> words) {
  std::vector<std::size_t> run_ends = separator_run_ends(s);
  for (std::size_t at = 0; at < s.size(); ++at) {
    std::size_t opened = form_at(s, at, kOpeners);
    if (opened != std::string_view::npos &&
        words_end(s, run_ends, run_ends[opened], words) != std::string_view::npos)
      return true;
    std::size_t end = words_end(s, run_ends, at, words);
    if (end != std::string_view::npos && closer_follows(s, end)) return true;
  }
  return false;
}

}  // namespace fuzz_check
