#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_support.h"
#include "util/json.h"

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

TEST(OneLine, JoinsThePiecesWithSingleBlanks) {
  EXPECT_EQ(one_line("  a \r\n b\u00a0\u00a0c\u2028d  "), "a b c d");
  EXPECT_EQ(one_line(" \n "), "");
}

TEST(FormatText, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_text("#{}: {}", {"7", "gone"}), "#7: gone");
  EXPECT_EQ(format_text("{} and {}", {"x"}), "x and {}");
  EXPECT_EQ(format_text("no holes", {"x"}), "no holes");
  EXPECT_EQ(format_text("{}", {"{}"}), "{}");
}

TEST(ToValidUtf8, ReplacesEachByteOutsideAWellFormedSequence) {
  struct Case {
    std::string_view name;
    std::string in, out;
  } cases[] = {
      {"plain and multi-byte text stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"latin-1 byte", "caf\xe9", "caf\xef\xbf\xbd"},
      {"stray continuation", "a\x80" "b", "a\xef\xbf\xbd" "b"},
      {"cut sequence at the end", "a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong three-byte", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    // What comes out is what a JSON writer accepts.
    EXPECT_NO_THROW(Json(to_valid_utf8(c.in)).dump());
  }
}

TEST(FormatFixed, RoundsAsPrintfAndWritesAPointUnderEveryLocale) {
  struct Case {
    double value;
    int decimals;
    std::string_view text;
  } cases[] = {
      {1.234, 1, "1.2"}, {0.00012345, 4, "0.0001"}, {5.126, 2, "5.13"}, {10, 2, "10.00"},
      {0, 4, "0.0000"},  {-2.5, 1, "-2.5"},         {1234567.891, 2, "1234567.89"},
  };
  testing::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.active()) << "no decimal-comma locale (install the package locales)";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  ASSERT_EQ(std::string(printed), "1,5") << "the locale under test writes a comma";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
  }
}

}  // namespace
}  // namespace tamsolix::util

namespace tamsolix::util {

TEST(EqualsIgnoringAsciiCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_ascii_case("MOVE", "MOVED"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // one apart, as 'A' and 'a' are 32
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
}

}  // namespace tamsolix::util
