/*
 * Pins the stored JSON form of a mailbox's settings: what write_mail_config puts out byte for
 * byte, what parse_mail_config accepts, and the exact error text for input it refuses. The round
 * trip writes, parses and writes again, and compares the JSON strings rather than the structs.
 * Each failure case spoils one part of an otherwise complete text, so the expected error can be
 * traced to that part.
 */
#include "mail/mail_config.h"

#include <gtest/gtest.h>

namespace tamsolix::mail {
namespace {

TEST(MailConfig, WritesAllKeysInOrder) {
  MailConfig c;
  c.preset = "other";
  c.email = "smoke@example.com";
  c.username = "smoke@example.com";
  c.imap = {"127.0.0.1", 1143, Security::kPlain};
  c.smtp = {"127.0.0.1", 1025, Security::kStarttls};
  // The unset display name is written as null, not left out, and auth comes out as "password"
  // although the test never sets it.
  EXPECT_EQ(write_mail_config(c),
            R"({"preset":"other","email":"smoke@example.com","username":"smoke@example.com",)"
            R"("displayName":null,"imap":{"host":"127.0.0.1","port":1143,"security":"plain"},)"
            R"("smtp":{"host":"127.0.0.1","port":1025,"security":"starttls"},"auth":"password"})");
  auto back = parse_mail_config(write_mail_config(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_mail_config(*back), write_mail_config(c));
}

TEST(MailConfig, ReadsStoredSettings) {
  // Reading is looser than writing: the unknown key is skipped, imap comes as a [host, port,
  // security] array while smtp is an object, and the absent displayName and auth fall back to none
  // and password.
  auto c = parse_mail_config(
      R"({"preset":"gmail","email":"a@b.co","username":"a@b.co","unknown":1,)"
      R"("imap":["imap.gmail.com",993,"tls"],"smtp":{"host":"smtp.gmail.com","port":465,"security":"tls"}})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->auth, MailAuth::kPassword);
  EXPECT_FALSE(c->display_name);
  EXPECT_EQ(c->imap.host, "imap.gmail.com");
  EXPECT_EQ(c->imap.port, 993);
}

TEST(MailConfig, ReadFailures) {
  const std::string good_server = R"({"host":"h","port":993,"security":"tls"})";
  auto with_imap = [&](const std::string& imap) {
    return R"({"preset":"other","email":"a@b.co","username":"u","imap":)" + imap + R"(,"smtp":)" +
           good_server + "}";
  };
  // In the last case replace(1, 0, ...) removes nothing and inserts the auth key right after the
  // opening brace.
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no imap",
       R"({"preset":"other","email":"a@b.co","username":"u","smtp":)" + good_server + "}",
       "missing field `imap`"},
      {"port too big", with_imap(R"({"host":"h","port":70000,"security":"tls"})"),
       "invalid value: integer `70000`, expected u16"},
      {"negative port", with_imap(R"({"host":"h","port":-1,"security":"tls"})"),
       "invalid value: integer `-1`, expected u16"},
      {"security in capitals", with_imap(R"({"host":"h","port":993,"security":"TLS"})"),
       "unknown variant `TLS`, expected one of `tls`, `starttls`, `plain`"},
      {"unknown sign-in", with_imap(good_server).replace(1, 0, R"("auth":"oauth",)"),
       "unknown variant `oauth`, expected `password` or `microsoft`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_mail_config(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Empty text fails as JSON before any field is looked at; just the start of the message is
  // compared.
  EXPECT_TRUE(parse_mail_config("").error().starts_with("parse error"));
}

}  // namespace
}  // namespace tamsolix::mail
