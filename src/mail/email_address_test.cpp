/*
 * Runs is_email_address over a table of named inputs, each with the verdict expected for it.
 */
#include "mail/email_address.h"

#include <gtest/gtest.h>

namespace tamsolix::mail {
namespace {

TEST(EmailAddress, ShapeCheck) {
  // The no-break and ideographic spaces are written as their UTF-8 bytes, C2 A0 and E3 80 80; a
  // check for ASCII blanks alone would miss both.
  struct Case {
    std::string_view name;
    std::string_view text;
    bool ok;
  } cases[] = {
      {"plain", "anna@example.com", true},
      {"blanks around", "  anna@example.com \t", true},
      {"at sign in the local part", "an@na@example.com", true},
      {"no at sign", "anna.example.com", false},
      {"empty local part", "@example.com", false},
      {"empty domain", "anna@", false},
      {"domain without dot", "anna@localhost", false},
      {"domain starts with dot", "anna@.example.com", false},
      {"domain ends with dot", "anna@example.com.", false},
      {"blank inside", "an na@example.com", false},
      {"angle brackets", "<anna@example.com>", false},
      {"followed by a comma", "anna@example.com,", false},
      {"no-break space inside", "anna\xC2\xA0@example.com", false},
      {"ideographic space inside", "anna@exa\xE3\x80\x80mple.com", false},
      {"line feed inside", "anna@exam\nple.com", false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, and as EXPECT_EQ does not stop the test, the
    // remaining cases still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_email_address(c.text), c.ok);
  }
}

}  // namespace
}  // namespace tamsolix::mail
