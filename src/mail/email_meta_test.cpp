/*
 * Pins the dumped text of an empty meta and a filled one: absent ids give null, and no references
 * an empty array.
 */
#include "mail/email_meta.h"

#include <gtest/gtest.h>

namespace tamsolix::mail {
namespace {

TEST(EmailMeta, AlwaysWritesTheThreeKeys) {
  EXPECT_EQ(write_email_meta({}).dump(),
            R"({"connectionId":null,"inReplyTo":null,"references":[]})");
  EXPECT_EQ(write_email_meta({3, "<a@b>", {"<z@b>"}}).dump(),
            R"({"connectionId":3,"inReplyTo":"<a@b>","references":["<z@b>"]})");
}

}  // namespace
}  // namespace tamsolix::mail
