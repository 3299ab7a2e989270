#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tamsolix::util {

// The first `n` characters (Unicode scalar values) of `text`, or all of it when
// it is shorter. Never cuts inside a character; adds no ellipsis. Invalid UTF-8
// bytes count as one character each.
std::string truncate_chars(std::string_view text, std::size_t n);

// `value` as a refusal quotes it: whole when it is short, else its first 100
// characters and "…". A refusal that quoted a 5 MB value whole would be a
// 5 MB answer, held and shown by the window.
std::string quote_start(std::string_view value);

// Number of characters in the UTF-8 text, counted as truncate_chars counts them.
std::size_t count_chars(std::string_view text);

// `text` with every byte that is not part of well-formed UTF-8 (stray
// continuation bytes, cut sequences, overlong forms, surrogates, values past
// U+10FFFF) replaced by U+FFFD. Valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property: blanks, tabs,
// line breaks, no-break and ideographic spaces, ...) at either end. The view
// points into `text`.
std::string_view trim_unicode_space(std::string_view text);

// The words of `text`: the pieces between runs of Unicode white space, none
// of them empty. The views point into `text`.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// The text cut at every run of Unicode white space (line breaks included),
// the non-empty pieces joined with single blanks.
std::string one_line(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without case
// (header names, capabilities, host names); other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether any character of `text` is Unicode white space.
bool has_unicode_space(std::string_view text);

// `value` in fixed notation with `decimals` digits after a ".", rounded as
// printf's "%.*f" rounds, whatever the locale (GTK takes LC_NUMERIC from the
// environment, where printf would write "1,2"). Every number in the
// program's own texts goes through here or std::to_chars.
std::string format_fixed(double value, int decimals);

// `pattern` with each "{}" replaced by the next of `values`, in order; a "{}"
// beyond the values stays as it is. For the fixed texts with placeholders.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace tamsolix::util
