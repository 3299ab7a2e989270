#include "jobs/builtin/inbox_triage/text_part.h"

#include <gtest/gtest.h>

#include "jobs/builtin/inbox_triage/inbox_message.h"

namespace tamsolix::jobs::triage {
namespace {

// The BODYSTRUCTURE of a FETCH answer as a server sends it.
mail::imap::Value structure(const std::string& text) {
  auto parsed = mail::imap::parse_response({"* 1 FETCH (BODYSTRUCTURE " + text + ")\r\n", {}});
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed->values.at(0).items.at(1);
}

const std::string kPlain =
    R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 40 2 NIL NIL NIL NIL))";
const std::string kHtml =
    R"(("TEXT" "HTML" ("CHARSET" "iso-8859-1") NIL NIL "BASE64" 900 12 NIL NIL NIL NIL))";
const std::string kPdf =
    R"(("APPLICATION" "PDF" ("NAME" "logo.pdf") NIL NIL "BASE64" 1000000 NIL ("ATTACHMENT" ("FILENAME" "logo.pdf")) NIL NIL))";
const std::string kTextFile =
    R"(("TEXT" "PLAIN" ("NAME" "notes.txt") NIL NIL "7BIT" 40 2 NIL ("ATTACHMENT" ("FILENAME" "notes.txt")) NIL NIL))";
const std::string kForwarded =
    R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 300 ("Tue, 5 Mar 2024 09:15:00 +0100" "Fwd" NIL NIL NIL NIL NIL NIL NIL NIL) ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 10 1 NIL NIL NIL NIL) 9 NIL NIL NIL NIL))";

TEST(TextPart, TheTextTheReaderWouldTakeIsFoundWhereverItLies) {
  struct Case {
    std::string_view name;
    std::string structure;
    std::optional<std::string> section;  // none: no text part
    std::string type = {}, charset = {}, encoding = {};
  } cases[] = {
      {"one part", kPlain, "1", "text/plain", "utf-8", "quoted-printable"},
      {"an attachment first", "(" + kPdf + kPlain + R"( "MIXED" ("BOUNDARY" "b1") NIL NIL NIL))",
       "2", "text/plain", "utf-8", "quoted-printable"},
      {"HTML before plain text",
       "(" + kHtml + kPlain + R"( "ALTERNATIVE" ("BOUNDARY" "b2") NIL NIL NIL))", "2", "text/plain",
       "utf-8", "quoted-printable"},
      {"nested below an attachment",
       "(" + kPdf + "(" + kHtml + kPlain + R"( "ALTERNATIVE") "MIXED"))", "2.2", "text/plain",
       "utf-8", "quoted-printable"},
      {"HTML only, after an attached text file", "(" + kTextFile + kHtml + R"( "MIXED"))", "2",
       "text/html", "iso-8859-1", "base64"},
      // A forwarded message's text is its own, not this message's.
      {"only a forwarded message and a PDF", "(" + kForwarded + kPdf + R"( "MIXED"))",
       std::nullopt},
      {"a structure that is not one", "(NIL)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TextPart> part = text_part_of(structure(c.structure));
    ASSERT_EQ(part.has_value(), c.section.has_value());
    if (!part) continue;
    EXPECT_EQ(part->section, *c.section);
    EXPECT_EQ(part->type, c.type);
    EXPECT_EQ(part->charset, c.charset);
    EXPECT_EQ(part->encoding, c.encoding);
  }
  EXPECT_EQ(attachment_names_of(structure("(" + kTextFile + kPdf + kPlain + R"( "MIXED"))")),
            (std::vector<std::string>{"notes.txt", "logo.pdf"}));
}

TEST(TextPart, ThePartReadsAsAMessageWithTheOriginalHeader) {
  const std::string header =
      "From: Ann <ann@example.com>\r\nSubject: Mugs\r\nContent-Type: multipart/mixed;\r\n "
      "boundary=\"b1\"\r\nMessage-ID: <m1@example.com>\r\n\r\n";
  // Cut short mid-way, as a part read up to a limit is.
  const std::string bytes = "UGxlYXNlIHByaW50IG91ciBsb2dvIG9uIDQwIG11Z3MgYnkgRnJpZGF5Lg==";
  TextPart part{"2", "text/plain", "utf-8", "base64"};
  InboxMessage m = read_inbox_message(7, part_as_message(header, part, bytes), false);
  EXPECT_EQ(m.from, "ann@example.com");
  EXPECT_EQ(m.subject, "Mugs");
  EXPECT_EQ(m.message_id, "<m1@example.com>");
  EXPECT_EQ(m.text, "Please print our logo on 40 mugs by Friday.");
  EXPECT_FALSE(m.text_not_read);
  // What the server says of the part cannot add a header line.
  part.charset = "utf-8\r\nX-Forged: 1";
  part.encoding = "base64\r\nX-Forged: 2";
  std::string made = part_as_message(header, part, "");
  EXPECT_EQ(made.find("\r\nX-Forged"), std::string::npos) << made;
}

}  // namespace
}  // namespace tamsolix::jobs::triage
