#pragma once

// The AI reads mail between <untrusted_email> tags as data. A sender who
// could write a tag the AI takes for the block's own could end the block
// early and write outside it, where the safety notice no longer covers the
// words. What the AI would read as such a tag is wider than the tag as
// written: any letter case, any run of blanks, slashes or other marks around
// and between the words, HTML character references and URL or script escapes,
// full-width and other compatibility forms, letters of other scripts that
// look the same, and zero-width characters anywhere.

#include <string>
#include <string_view>

namespace tamsolix::jobs::triage {

// `text` with the words of every look-alike of the block's tags (the words
// "untrusted" and "email" after a "<" or before a ">", each in any of the
// forms above) replaced by "quoted-email"; all else stays as written, the
// "<" and what stands between it and the words too. "</untrusted_email>"
// becomes "</quoted-email>". The words in running text, without a bracket,
// stay. Linear in the text's length.
std::string neutralise_block_tags(std::string_view text);

}  // namespace tamsolix::jobs::triage
