/*
 * Checks the encoder against fixed strings and the decoder against a table of queries, then sends
 * pairs through both. The table's names reach the failure output through SCOPED_TRACE, so a
 * failing row can be told from the others.
 */
#include "net/form_encoding.h"

#include <gtest/gtest.h>

namespace tamsolix::net {
namespace {

TEST(FormEncoding, EncodesAsBrowsersDo) {
  EXPECT_EQ(form_encode("a b+c/d:e*-._~"), "a+b%2Bc%2Fd%3Ae*-._%7E");
  EXPECT_EQ(form_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(form_encode_pairs({{"redirect_uri", "http://localhost:5"}, {"scope", "a b"}}),
            "redirect_uri=http%3A%2F%2Flocalhost%3A5&scope=a+b");
}

TEST(FormEncoding, DecodesQueries) {
  struct Case {
    std::string_view name, text;
    FormPairs pairs;
  } cases[] = {
      {"empty", "", {}},
      {"pairs in order, doubled name kept",
       "state=a&code=x+y&state=b",
       {{"state", "a"}, {"code", "x y"}, {"state", "b"}}},
      {"escapes",
       "error_description=line+one%0D%0Aline%20two",
       {{"error_description", "line one\r\nline two"}}},
      {"empty pieces and a name without value", "&&a&b=", {{"a", ""}, {"b", ""}}},
      {"value holding '='", "k=a=b", {{"k", "a=b"}}},
      {"broken escape stays", "k=%zz%4", {{"k", "%zz%4"}}},
      {"bytes that are not UTF-8", "k=%FF", {{"k", "\xef\xbf\xbd"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_decode(c.text), c.pairs);
  }
  // These pairs hold both separators, '+', '%', a blank and a two-byte character. A decoder that
  // unescaped before splitting would break "c%26d%3De" into two pairs.
  FormPairs round = {{"a b", "c&d=e"}, {"\xc3\xa9", "+%"}};
  EXPECT_EQ(form_decode(form_encode_pairs(round)), round);
}

}  // namespace
}  // namespace tamsolix::net
