#include "util/text.h"

#include <gtest/gtest.h>

namespace tamsolix::util {
namespace {

TEST(TruncateChars, CutsBetweenCharactersNeverInside) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t n;
    std::string_view want;
  } cases[] = {
      {"second char is two bytes", "a\xC3\xA9z", 2, "a\xC3\xA9"},
      {"four-byte emoji kept whole", "\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"longer n gives the text", "h\xC3\xA9llo", 50, "h\xC3\xA9llo"},
      {"exact length", "abc", 3, "abc"},
      {"zero gives empty", "abc", 0, ""},
      {"empty text", "", 5, ""},
      {"stray continuation byte counts alone",
       "\x80"
       "ab",
       2,
       "\x80"
       "a"},
      {"truncated sequence at the end counts alone", "a\xE2\x82", 2, "a\xE2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_chars(c.text, c.n), c.want);
  }
}

TEST(TruncateChars, CountMatchesTruncation) {
  std::string_view text = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
  EXPECT_EQ(count_chars(text), 5u);
  EXPECT_EQ(truncate_chars(text, count_chars(text)), text);
}

}  // namespace
}  // namespace tamsolix::util
