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

TEST(TrimUnicodeSpace, RemovesWhiteSpaceOfAnyKindAtBothEnds) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"blanks and line breaks", " \t\r\n hello world \n", "hello world"},
      {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"line separator and em space", "\xE2\x80\xA8y\xE2\x80\x83", "y"},
      {"only spaces", " \xC2\xA0\n", ""},
      {"inner spaces stay", "a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"zero width space is not white space", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},
      {"invalid byte is kept", "\xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_space(c.text), c.want);
  }
}

TEST(SplitUnicodeSpace, PiecesBetweenRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_space("  a \r\n b\xC2\xA0\xE2\x80\xA8" "c "), (V{"a", "b", "c"}));
  EXPECT_EQ(split_unicode_space(""), V{});
  EXPECT_EQ(split_unicode_space(" \t\n"), V{});
  EXPECT_EQ(split_unicode_space("\xFF x"), (V{"\xFF", "x"}));
}

TEST(FormatText, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_text("#{}: {}", {"7", "gone"}), "#7: gone");
  EXPECT_EQ(format_text("{} and {}", {"x"}), "x and {}");
  EXPECT_EQ(format_text("no holes", {"x"}), "no holes");
  EXPECT_EQ(format_text("{}", {"{}"}), "{}");
}

}  // namespace
}  // namespace tamsolix::util
