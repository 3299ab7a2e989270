#include "jobs/builtin/inbox_triage/text_part.h"

#include <gtest/gtest.h>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "jobs/builtin/inbox_triage/part_content.h"
#include "jobs/builtin/inbox_triage/texts.h"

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

const std::string kBlankPlain =
    R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 2 1 NIL NIL NIL NIL))";

TEST(TextPart, TheTextTheReaderWouldTakeIsFoundWhereverItLies) {
  struct Case {
    std::string_view name;
    std::string structure;
    std::vector<std::string> sections;                   // in the order they are tried
    std::string type = {}, charset = {}, encoding = {};  // of the first
    std::uint64_t size = 0;
  } cases[] = {
      {"one part", kPlain, {"1"}, "text/plain", "utf-8", "quoted-printable", 40},
      {"an attachment first",
       "(" + kPdf + kPlain + R"( "MIXED" ("BOUNDARY" "b1") NIL NIL NIL))",
       {"2"},
       "text/plain",
       "utf-8",
       "quoted-printable",
       40},
      {"HTML before plain text",
       "(" + kHtml + kPlain + R"( "ALTERNATIVE" ("BOUNDARY" "b2") NIL NIL NIL))",
       {"2", "1"},
       "text/plain",
       "utf-8",
       "quoted-printable",
       40},
      // Should the plain alternative be blank, the HTML one comes next.
      {"a blank plain alternative",
       "(" + kBlankPlain + kHtml + R"( "ALTERNATIVE"))",
       {"1", "2"},
       "text/plain",
       "utf-8",
       "7bit",
       2},
      {"nested below an attachment",
       "(" + kPdf + "(" + kHtml + kPlain + R"( "ALTERNATIVE") "MIXED"))",
       {"2.2", "2.1"},
       "text/plain",
       "utf-8",
       "quoted-printable",
       40},
      {"HTML only, after an attached text file",
       "(" + kTextFile + kHtml + R"( "MIXED"))",
       {"2"},
       "text/html",
       "iso-8859-1",
       "base64",
       900},
      // The charset written the RFC 2231 way (its own charset and language
      // first), beside the default a server adds.
      {"a charset of RFC 2231",
       R"(("TEXT" "PLAIN" ("CHARSET*" "us-ascii'en'ISO-8859-1" "CHARSET" "us-ascii") NIL NIL "8BIT" 17 1 NIL NIL NIL NIL))",
       {"1"},
       "text/plain",
       "ISO-8859-1",
       "8bit",
       17},
      {"a size that is not a number",
       R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" "many" 1 NIL NIL NIL NIL))",
       {"1"},
       "text/plain",
       "",
       "7bit",
       0},
      // A forwarded message's text is its own, not this message's.
      {"only a forwarded message and a PDF", "(" + kForwarded + kPdf + R"( "MIXED"))", {}},
      {"a structure that is not one", "(NIL)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextPart> parts = text_parts_of(structure(c.structure));
    std::vector<std::string> sections;
    for (const auto& p : parts) sections.push_back(p.section);
    EXPECT_EQ(sections, c.sections);
    if (parts.empty()) continue;
    EXPECT_EQ(parts[0].type, c.type);
    EXPECT_EQ(parts[0].charset, c.charset);
    EXPECT_EQ(parts[0].encoding, c.encoding);
    EXPECT_EQ(parts[0].size, c.size);
  }
}

TEST(TextPart, AttachmentNamesAsTheWholeReadGivesThem) {
  auto pdf = [](const std::string& disposition_params) {
    return R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 10 NIL ("ATTACHMENT" ()" +
           disposition_params + ")) NIL NIL)";
  };
  struct Case {
    std::string_view name;
    std::string part;
    std::vector<std::string> names;
  } cases[] = {
      {"plain", pdf(R"("FILENAME" "logo.pdf")"), {"logo.pdf"}},
      {"in the content type only", kTextFile, {"notes.txt"}},
      {"RFC 2231 in UTF-8",
       pdf(R"("FILENAME*" "UTF-8''Angebot%20M%C3%BCller.pdf")"),
       {"Angebot M\xC3\xBCller.pdf"}},
      {"RFC 2231 in Latin-1",
       pdf(R"("FILENAME*" "iso-8859-1'de'Gr%FC%DFe.pdf")"),
       {"Gr\xC3\xBC\xC3\x9F"
        "e.pdf"}},
      {"RFC 2231 in pieces, some encoded",
       pdf(R"("FILENAME*1" "name.pdf" "FILENAME*0*" "UTF-8''Lange%20Datei-")"),
       {"Lange Datei-name.pdf"}},
      {"RFC 2231 beside a plain fallback",
       pdf(R"("FILENAME" "fallback.pdf" "FILENAME*" "UTF-8''real.pdf")"),
       {"real.pdf"}},
      {"pieces with a gap end at it", pdf(R"("FILENAME*0" "a" "FILENAME*2" "c")"), {"a"}},
      {"pieces without the first",
       pdf(R"("FILENAME" "plain.pdf" "FILENAME*1" "b")"),
       {"plain.pdf"}},
      {"a percent sign that encodes nothing", pdf(R"("FILENAME*" "''100%.pdf")"), {"100%.pdf"}},
      {"an encoded line break", pdf(R"("FILENAME*" "UTF-8''a%0D%0Ab.pdf")"), {"ab.pdf"}},
      {"a charset nobody knows", pdf(R"("FILENAME*" "x-none''a%41.pdf")"), {"aA.pdf"}},
      // Mail clients write RFC 2047 words into parameters, and servers pass them on.
      {"RFC 2047 in base64",
       pdf(R"("FILENAME" "=?UTF-8?B?QW5nZWJvdCBNw7xsbGVyLnBkZg==?=")"),
       {"Angebot M\xC3\xBCller.pdf"}},
      {"RFC 2047 in quoted-printable, in the content type",
       R"(("APPLICATION" "PDF" ("NAME" "=?iso-8859-1?Q?Gr=FC=DFe.pdf?=") NIL NIL "BASE64" 10 NIL ("ATTACHMENT" NIL) NIL NIL))",
       {"Gr\xC3\xBC\xC3\x9F"
        "e.pdf"}},
      {"an RFC 2047 line break", pdf(R"("FILENAME" "=?UTF-8?Q?a=0D=0Ab.pdf?=")"), {"ab.pdf"}},
      {"nameless", pdf(""), {}},
      {"two, in part order", kTextFile + kPdf, {"notes.txt", "logo.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachment_names_of(structure("(" + kPlain + c.part + R"( "MIXED"))")), c.names);
  }
}

// The shapes whose text parts are all blank: what the AI is told instead.
TEST(TextPart, ABlankTextSaysWhatTheMessageHoldsInstead) {
  const std::string kSmime =
      R"(("APPLICATION" "PKCS7-MIME" ("SMIME-TYPE" "enveloped-data" "NAME" "smime.p7m") NIL NIL "BASE64" 4000 NIL ("ATTACHMENT" ("FILENAME" "smime.p7m")) NIL NIL))";
  const std::string kPgp =
      R"((("APPLICATION" "PGP-ENCRYPTED" NIL NIL NIL "7BIT" 12 NIL NIL NIL NIL)("APPLICATION" "OCTET-STREAM" ("NAME" "encrypted.asc") NIL NIL "7BIT" 3000 NIL NIL NIL NIL) "ENCRYPTED" ("PROTOCOL" "application/pgp-encrypted" "BOUNDARY" "e") NIL NIL NIL))";
  const std::string kSignature =
      R"(("APPLICATION" "PKCS7-SIGNATURE" ("NAME" "smime.p7s") NIL NIL "BASE64" 2000 NIL ("ATTACHMENT" ("FILENAME" "smime.p7s")) NIL NIL))";
  const std::string kEml =
      R"(("APPLICATION" "OCTET-STREAM" ("NAME" "Fwd.EML") NIL NIL "7BIT" 3000 NIL ("ATTACHMENT" ("FILENAME" "Fwd.EML")) NIL NIL))";
  struct Case {
    std::string_view name;
    std::string structure;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"only a forwarded message", kForwarded, kOnlyForwardedReason},
      {"a blank text and a forwarded message", "(" + kBlankPlain + kForwarded + R"( "MIXED"))",
       kOnlyForwardedReason},
      {"a blank text and a forwarded message as a file", "(" + kBlankPlain + kEml + R"( "MIXED"))",
       kOnlyForwardedReason},
      {"opaque S/MIME", kSmime, kOnlySealedReason},
      {"PGP/MIME", kPgp, kOnlySealedReason},
      {"a blank text and a PDF", "(" + kBlankPlain + kPdf + R"( "MIXED"))", kBlankTextReason},
      {"a forwarded message and a PDF", "(" + kForwarded + kPdf + R"( "MIXED"))", kBlankTextReason},
      {"a calendar invitation",
       "(" + kBlankPlain +
           R"(("TEXT" "CALENDAR" ("CHARSET" "utf-8" "METHOD" "REQUEST") NIL NIL "7BIT" 900 20 NIL NIL NIL NIL) "ALTERNATIVE"))",
       kCalendarReason},
      // A picture the HTML shows counts only through the HTML's own rendering.
      {"a logo the HTML shows",
       "(" + kBlankPlain + "(" + kHtml +
           R"(("IMAGE" "PNG" NIL "<logo>" NIL "BASE64" 900 NIL NIL NIL NIL) "RELATED") "ALTERNATIVE"))",
       std::nullopt},
      {"an inline picture",
       "(" + kBlankPlain +
           R"(("IMAGE" "JPEG" ("NAME" "IMG_0412.jpg") NIL NIL "BASE64" 90000 NIL ("INLINE" ("FILENAME" "IMG_0412.jpg")) NIL NIL) "MIXED"))",
       kOnlyPicturesReason},
      // Signed in the open: the signature is no content of its own.
      {"a signed blank text", "(" + kBlankPlain + kSignature + R"( "SIGNED"))", std::nullopt},
      {"a signed forwarded message",
       "((" + kBlankPlain + kForwarded + R"( "MIXED"))" + kSignature + R"( "SIGNED"))",
       kOnlyForwardedReason},
      {"nothing but a blank text", kBlankPlain, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(no_text_reason(BlankText::kBlank, part_contents_of(structure(c.structure))),
              c.reason);
  }
}

TEST(TextPart, DeliveryAndReadReportsAreKnownByTheirStructure) {
  const std::string kStatus =
      R"(("MESSAGE" "DELIVERY-STATUS" NIL NIL NIL "7BIT" 300 NIL NIL NIL NIL))";
  struct Case {
    std::string_view name;
    std::string structure;
    bool report;
  } cases[] = {
      {"a delivery report",
       "(" + kPlain + kStatus + R"( "REPORT" ("REPORT-TYPE" "delivery-status" "BOUNDARY" "r")))",
       true},
      {"a report inside a signed message",
       "((" + kPlain + kStatus +
           R"( "REPORT")("APPLICATION" "PKCS7-SIGNATURE" NIL NIL NIL "BASE64" 10 NIL NIL NIL NIL) "SIGNED"))",
       true},
      {"a read report part",
       R"(("MESSAGE" "DISPOSITION-NOTIFICATION" NIL NIL NIL "7BIT" 90 NIL NIL NIL NIL))", true},
      {"an ordinary mail", "(" + kPlain + kPdf + R"( "MIXED"))", false},
      {"a forwarded message", kForwarded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_report_of(structure(c.structure)), c.report);
  }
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
  // A header that lacks its last line end still ends before the part's type.
  InboxMessage cut = read_inbox_message(7, part_as_message("Subject: Mugs", part, bytes), false);
  EXPECT_EQ(cut.subject, "Mugs");
  EXPECT_EQ(cut.text, "Please print our logo on 40 mugs by Friday.");
  // A charset written the RFC 2231 way reads the text as the whole read does.
  TextPart latin =
      text_parts_of(
          structure(
              R"(("TEXT" "PLAIN" ("CHARSET*" "us-ascii'en'ISO-8859-1" "CHARSET" "us-ascii") NIL NIL "8BIT" 15 1 NIL NIL NIL NIL))"))
          .at(0);
  EXPECT_EQ(read_inbox_message(7,
                               part_as_message(header, latin,
                                               "Gr\xFC\xDF"
                                               "e aus K\xF6ln"),
                               false)
                .text,
            "Gr\xC3\xBC\xC3\x9F"
            "e aus K\xC3\xB6ln");
  // What the server says of the part cannot add a header line.
  part.charset = "utf-8\r\nX-Forged: 1";
  part.encoding = "base64\r\nX-Forged: 2";
  std::string made = part_as_message(header, part, "");
  EXPECT_EQ(made.find("\r\nX-Forged"), std::string::npos) << made;
}

}  // namespace
}  // namespace tamsolix::jobs::triage
