#pragma once

// An AI model or an assistant reads outsiders' text between marker tags as
// data. A sender who could write a tag the reader takes for the block's own
// could end the block early and write outside it, where the safety notice no
// longer covers the words. What a reader would take for such a tag is wider
// than the tag as written: any letter case, any run of blanks, slashes or
// other marks around and between the words, HTML character references and
// URL or script escapes, full-width and other compatibility forms, letters of
// other scripts that look the same, and zero-width characters anywhere.

#include <span>
#include <string>
#include <string_view>

namespace tamsolix::util {

// `text` with the words of every look-alike of a marker tag replaced by
// `replacement`. The tag's `words` (lower-case ASCII letters, at least one)
// are the words of its name in order ({"untrusted", "email"} for
// "<untrusted_email>"); a look-alike is those words, each in any of the forms
// above, with any marks or none between them, after a "<" or before a ">"
// with only marks in between. All else stays as written, the "<" and what
// stands between it and the words too: with "quoted-email" as the
// replacement, "</untrusted_email>" becomes "</quoted-email>". The words in
// running text, without a bracket, stay. Linear in the text's length.
// `replacement` must not hold the tag's first word.
std::string neutralise_tag_look_alikes(std::string_view text,
                                       std::span<const std::string_view> words,
                                       std::string_view replacement);

}  // namespace tamsolix::util
