/*
 * Runs both codecs over tables of byte and text pairs, checking each row in both directions, then
 * feeds the decoders malformed text that must give no value.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace tamsolix::util {
namespace {

TEST(Base64, EncodesAndDecodesWithPadding) {
  // The xoauth2 literal is split after \x01 because a hex escape takes in every hex digit that
  // follows, and the "a" of "auth" is one.
  struct Case {
    std::string_view name, bytes, text;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"high bytes", "\xff\xfe\x01", "//4B"},
      {"xoauth2 line", "user=a@b.c\x01" "auth=Bearer t\x01\x01",
       "dXNlcj1hQGIuYwFhdXRoPUJlYXJlciB0AQE="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), std::string(c.bytes));
  }
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // "Zg==Zg==" has padding before the last group, and "Zm=v" has a digit after padding.
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v!", "Zm=v", "Zm 9v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}

TEST(Base64, UrlSafeFormWithoutPadding) {
  struct Case {
    std::string_view name, bytes, text;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg"},
      {"two bytes", "fo", "Zm8"},
      {"the two url-safe characters", "\xfb\xff\xfe", "-__-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), std::string(c.bytes));
  }
  // "+/4B" is valid for base64_decode, but here its first two characters belong to the wrong
  // alphabet.
  for (std::string_view bad : {"Zg==", "Z", "+/4B", "Zm9v!"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64url_decode(bad));
  }
}

}  // namespace
}  // namespace tamsolix::util
