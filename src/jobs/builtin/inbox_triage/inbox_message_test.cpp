#include "jobs/builtin/inbox_triage/inbox_message.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jobs/builtin/inbox_triage/texts.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

std::filesystem::path testdata() {
  if (const char* source = std::getenv("TAMSOLIX_SOURCE_DIR"))
    return std::filesystem::path(source) / "src/jobs/builtin/inbox_triage/testdata";
  return std::filesystem::path(__FILE__).parent_path() / "testdata";
}

std::string fixture(const std::string& name) {
  std::ifstream in(testdata() / name, std::ios::binary);
  EXPECT_TRUE(in) << (testdata() / name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Strings = std::vector<std::string>;
const std::optional<std::string> kNone;

TEST(ReadInboxMessage, ReadsTheHeaderValuesOfEachFixture) {
  struct Case {
    std::string_view file;
    std::optional<std::string> from, from_name, reply_to;
    std::string subject;
    std::optional<std::string> date, message_id;
    Strings references;
    std::optional<std::string> precedence;
    bool list_unsubscribe, list_id, auto_submitted;
  } cases[] = {
      {"plain_reply.eml",
       "anna@example.com",
       "Anna Berg",
       "billing@example.com",
       "Re: Caf\xC3\xA9 order",
       "2024-03-05T09:15:00+01:00",
       "<abc@example.com>",
       {"<r1@example.com>", "<r2@example.com>"},
       kNone,
       false,
       false,
       false},
      // The last of repeated headers counts; an offset of zero is "Z".
      {"repeated_headers.eml",
       "second@example.com",
       "Second Sender",
       kNone,
       "second subject",
       "2024-03-05T09:15:00Z",
       "<bare-id@example.com>",
       {},
       "bulk",
       false,
       false,
       false},
      // A group's first member; header names in any letter case.
      {"group_from.eml",
       "alice@example.com",
       kNone,
       kNone,
       "Group sender",
       "2024-11-30T23:59:59-09:30",
       kNone,
       {},
       kNone,
       true,
       true,
       true},
      {"html_only.eml",
       "news@example.com",
       kNone,
       kNone,
       "HTML only",
       kNone,
       kNone,
       {},
       kNone,
       false,
       false,
       false},
      {"attachments.eml",
       "carla@example.com",
       "Carla",
       kNone,
       "Files",
       kNone,
       kNone,
       {},
       kNone,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    InboxMessage m = read_inbox_message(7, fixture(std::string(c.file)), false);
    EXPECT_EQ(m.uid, 7u);
    EXPECT_EQ(m.from, c.from);
    EXPECT_EQ(m.from_name, c.from_name);
    EXPECT_EQ(m.reply_to, c.reply_to);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.message_id, c.message_id);
    EXPECT_EQ(m.references, c.references);
    EXPECT_EQ(m.precedence, c.precedence);
    EXPECT_EQ(m.list_unsubscribe, c.list_unsubscribe);
    EXPECT_EQ(m.list_id, c.list_id);
    EXPECT_EQ(m.auto_submitted, c.auto_submitted);
  }
}

TEST(ReadInboxMessage, ReadsTheFirstTextBodyAndTheAttachmentNames) {
  InboxMessage reply = read_inbox_message(1, fixture("plain_reply.eml"), false);
  EXPECT_EQ(reply.text, "Thanks, that works.");
  EXPECT_TRUE(reply.head.starts_with("Thanks, that works.\n\nOn Mon, 4 Mar 2024")) << reply.head;
  EXPECT_TRUE(reply.attachments.empty());

  // The plain alternative wins over the HTML one and is decoded from Latin-1.
  InboxMessage files = read_inbox_message(1, fixture("attachments.eml"), false);
  EXPECT_EQ(files.text, "Caf\xC3\xA9 files attached.");
  EXPECT_EQ(files.attachments, (Strings{"a.pdf", "b.png"}));

  InboxMessage html = read_inbox_message(1, fixture("html_only.eml"), false);
  EXPECT_EQ(html.text, "Hello\xC2\xA0there & welcome.\n\nSecond paragraph\nnext line\n\none\ntwo");
  EXPECT_EQ(html.text.find('<'), std::string::npos);
  EXPECT_EQ(html.text.find("alert"), std::string::npos);
  EXPECT_EQ(html.text.find("Title text"), std::string::npos);
}

// Every shape whose text shows the AI no words once quotes and signatures are
// cut: the words the AI would need are in a part the reader cannot give it,
// in quoted mail, or there are none. Only the first two are told as not read,
// with what the owner sees in the message, so that no reply is drafted from a
// subject and file names alone.
TEST(ReadInboxMessage, ABlankTextSaysWhatTheMessageHoldsInsteadOfWords) {
  auto mixed = [](const std::string& subtype, const std::vector<std::string>& parts,
                  const std::string& params = "") {
    std::string raw =
        "Content-Type: multipart/" + subtype + "; boundary=\"b\"" + params + "\r\n\r\n";
    for (const auto& p : parts) raw += "--b\r\n" + p + "\r\n";
    return raw + "--b--\r\n";
  };
  auto text = [](const std::string& body) {
    return "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  };
  auto html = [](const std::string& body) {
    return "Content-Type: text/html; charset=utf-8\r\n\r\n" + body;
  };
  const std::string blank = text(" \r\n");
  const std::string inner =
      "From: Carl <carl@example.org>\r\nSubject: Mugs\r\n\r\nPlease quote 40 mugs.\r\n";
  const std::string forwarded =
      "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + inner;
  const std::string pdf =
      "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=\"offer.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK";
  const std::string signature =
      "Content-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Disposition: "
      "attachment; filename=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\nMIAGCSqG";
  struct Case {
    std::string_view name;
    std::string body;  // the Content-Type header line(s) on: the MIME body
    std::optional<std::string_view> not_read;
    std::string text = {};  // when read
  } cases[] = {
      {"only a forwarded message", "Content-Type: message/rfc822\r\n\r\n" + inner,
       kOnlyForwardedReason},
      {"a blank text and a forwarded message", mixed("mixed", {blank, forwarded}),
       kOnlyForwardedReason},
      {"a blank text and a forwarded message as a file",
       mixed("mixed", {blank,
                       "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                       "filename=\"Fwd: Mugs.EML\"\r\n\r\n" +
                           inner}),
       kOnlyForwardedReason},
      {"opaque S/MIME",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHA6CAMIACAQAx\r\n",
       kOnlySealedReason},
      {"PGP/MIME",
       mixed("encrypted",
             {"Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1",
              "Content-Type: application/octet-stream\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n"
              "hQEMA\r\n-----END PGP MESSAGE-----"}),
       kOnlySealedReason},
      {"a blank text and a PDF", mixed("mixed", {blank, pdf}), kBlankTextReason},
      {"a PDF alone", pdf + "\r\n", kBlankTextReason},
      {"a zero-width space and a PDF", mixed("mixed", {text("\u200B"), pdf}), kBlankTextReason},
      {"a byte order mark and a PDF", mixed("mixed", {text("\uFEFF\r\n"), pdf}), kBlankTextReason},
      {"an HTML zero-width space and a PDF",
       mixed("mixed", {html("<div>&#8203;</div><div><br></div>"), pdf}), kBlankTextReason},
      {"Sent from my iPhone and a PDF", mixed("mixed", {text("\r\n\r\nSent from my iPhone"), pdf}),
       kOnlySignatureReason},
      {"a signature and a PDF", mixed("mixed", {text("-- \r\nAnn Example\r\nShop Ltd"), pdf}),
       kOnlySignatureReason},
      {"a signature and a forwarded message",
       mixed("mixed", {text("-- \r\nAnn Example"),
                       "Content-Type: message/rfc822\r\nContent-Disposition: attachment; "
                       "filename=\"Mugs.eml\"\r\n\r\n" +
                           inner}),
       kOnlyForwardedReason},
      // Quoted mail is not the sender's own words, with or without anything beside.
      {"only a quote", text("On Mon, 4 Mar 2024, Alice wrote:\r\n> Please quote 40 mugs."),
       kOnlyQuoteReason},
      {"only quoted lines", text("> Please quote 40 mugs.\r\n> Thanks"), kOnlyQuoteReason},
      {"an inline forward with no words of its own",
       text("-----Original Message-----\r\nFrom: Carl\r\nSent: Monday\r\n\r\nPlease quote "
            "40 mugs."),
       kOnlyQuoteReason},
      {"an HTML of one inline image",
       mixed("related", {html("<img src=\"cid:flyer\">"),
                         "Content-Type: image/png\r\nContent-ID: <flyer>\r\n\r\nPNG"}),
       kOnlyPicturesReason},
      // A text that renders to nothing shows the owner what the AI never gets.
      {"an HTML of one linked image",
       html("<html><body><img src=\"https://shop.example/flyer.png\" width=\"600\"></body></html>"),
       kOnlyPicturesReason},
      {"an HTML of one linked image with alt text",
       html("<img src=\"https://shop.example/flyer.png\" alt=\"Spring sale: 20% off mugs\">"),
       kOnlyPicturesReason},
      {"an HTML painted with a background image",
       html("<table><tr><td background=\"https://shop.example/flyer.png\"></td></tr></table>"),
       kOnlyPicturesReason},
      {"a photo and a phone footer",
       mixed("mixed", {text("Sent from my iPhone"),
                       "Content-Type: image/jpeg\r\nContent-Disposition: inline; "
                       "filename=\"IMG_0412.jpg\"\r\n\r\nJPEG"}),
       kOnlyPicturesReason},
      {"a calendar invitation",
       mixed("alternative",
             {blank, "Content-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR"}),
       kCalendarReason},
      {"a signed blank text and a forwarded message",
       mixed("signed", {mixed("mixed", {blank, forwarded}), signature}), kOnlyForwardedReason},
      // The words are there to read: no word of not reading them.
      {"a blank plain alternative beside the HTML words",
       mixed("alternative", {blank, "Content-Type: text/html\r\n\r\n<p>Please quote 40 mugs.</p>"}),
       std::nullopt, "Please quote 40 mugs."},
      {"a zero-width plain alternative beside the HTML words",
       mixed("alternative", {text("\u200B"), html("<p>Please quote 40 mugs.</p>")}), std::nullopt,
       "Please quote 40 mugs."},
      {"a short reply above a signature, and a PDF",
       mixed("mixed", {text("Thanks, see you Monday\r\n-- \r\nAnn Example"), pdf}), std::nullopt,
       "Thanks, see you Monday"},
      {"a reply above a quote", text("Yes, 40 is fine.\r\n\r\n> Could you do 40?"), std::nullopt,
       "Yes, 40 is fine."},
      {"an HTML of words and a logo",
       html("<p>Please quote 40 mugs.</p><img src=\"https://shop.example/logo.png\">"),
       std::nullopt, "Please quote 40 mugs."},
      {"a signed text", mixed("signed", {"Content-Type: text/plain\r\n\r\nHi there", signature}),
       std::nullopt, "Hi there"},
      {"a text and a forwarded message",
       mixed("mixed", {"Content-Type: text/plain\r\n\r\nSee below.", forwarded}), std::nullopt,
       "See below."},
      // Nothing was written but the subject: there is nothing the AI did not get.
      {"an empty message", "Content-Type: text/plain\r\n\r\n", std::nullopt, ""},
      {"a signed blank text", mixed("signed", {blank, signature}), std::nullopt, ""},
      {"only Sent from my iPhone", text("Sent from my iPhone"), std::nullopt, ""},
      {"only a signature", text("-- \r\nAnn Example"), std::nullopt, ""},
      {"Gmail's blank HTML", html("<div dir=\"ltr\"><br></div>"), std::nullopt, ""},
      // A logo the HTML shows belongs to its signature, not to the message.
      {"a signature with its logo",
       mixed("related", {html("-- <br>Ann Example<br><img src=\"cid:logo\">"),
                         "Content-Type: image/png\r\nContent-ID: <logo>\r\n\r\nPNG"}),
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw =
        "From: Ann <ann@example.com>\r\nSubject: Fwd: Mugs\r\nMIME-Version: 1.0\r\n" + c.body;
    InboxMessage m = read_inbox_message(1, raw, false);
    EXPECT_EQ(m.text_not_read, c.not_read);
    EXPECT_EQ(m.text, c.not_read ? util::format_text(kTextNotReadText, {*c.not_read}) : c.text);
    EXPECT_EQ(m.subject, "Fwd: Mugs");
  }
}

// A delivery or read report gets no reply, from whatever address it came.
TEST(ReadInboxMessage, DeliveryAndReadReportsAreMarked) {
  auto report = [](const std::string& kind, const std::string& part) {
    return "Content-Type: multipart/report; report-type=" + kind +
           "; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/plain\r\n\r\nYour message "
           "could not be delivered.\r\n--r\r\nContent-Type: " +
           part + "\r\n\r\nReporting-MTA: dns; mx.example.net\r\n\r\n--r--\r\n";
  };
  struct Case {
    std::string_view name;
    std::string body;  // the Content-Type header line on
    bool report;
  } cases[] = {
      {"a delivery report", report("delivery-status", "message/delivery-status"), true},
      {"a read report", report("disposition-notification", "message/disposition-notification"),
       true},
      {"a report part in a mixed message",
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: "
       "message/global-delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n--m--\r\n",
       true},
      {"an ordinary mail", "Content-Type: text/plain\r\n\r\nYour order has shipped.\r\n", false},
      {"a forwarded mail",
       "Content-Type: message/rfc822\r\n\r\nFrom: c@example.org\r\nSubject: x\r\n\r\nHi\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw =
        "From: Mail Delivery <mailer@mx.example.net>\r\nSubject: Undelivered\r\n"
        "MIME-Version: 1.0\r\n" +
        c.body;
    EXPECT_EQ(read_inbox_message(1, raw, false).report, c.report);
  }
}

TEST(ReadInboxMessage, MessageIdsAreWrappedInOnePairOfBrackets) {
  struct Case {
    std::string_view name, header;
    std::optional<std::string> id;
  } cases[] = {
      {"two pairs", "Message-ID: <<id@x>>", "<id@x>"},
      {"bare with blanks", "Message-ID:   id@x  ", "<id@x>"},
      {"one pair", "Message-ID: <id@x>", "<id@x>"},
      {"brackets only", "Message-ID: <>", kNone},
      {"none", "X-Other: 1", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = "From: a@x.com\r\n" + std::string(c.header) + "\r\n\r\nbody\r\n";
    EXPECT_EQ(read_inbox_message(1, raw, false).message_id, c.id);
  }
}

TEST(ReadInboxMessage, AutoSubmittedCountsUnlessItSaysNo) {
  struct Case {
    std::string_view value;
    bool automated;
  } cases[] = {{"no", false},
               {"NO", false},
               {"  No  ", false},
               {"", false},
               {"auto-generated", true},
               {"auto-replied", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string raw = "From: a@x.com\r\nAuto-Submitted: " + std::string(c.value) + "\r\n\r\nx\r\n";
    EXPECT_EQ(read_inbox_message(1, raw, false).auto_submitted, c.automated);
  }
}

TEST(ReadInboxMessage, AHeaderOnlyMessageKeepsItsHeaderAndGetsThePlaceholder) {
  std::string raw =
      "From: Big Sender <big@example.com>\r\nSubject: Huge file\r\n"
      "Date: Tue, 5 Mar 2024 09:15:00 +0100\r\nMessage-ID: <big@x>\r\nList-Id: <l.x>\r\n\r\n";
  InboxMessage m = read_inbox_message(9, raw, true);
  EXPECT_EQ(m.from, "big@example.com");
  EXPECT_EQ(m.subject, "Huge file");
  EXPECT_EQ(m.date, "2024-03-05T09:15:00+01:00");
  EXPECT_EQ(m.message_id, "<big@x>");
  EXPECT_TRUE(m.list_id);
  EXPECT_EQ(m.head, "");
  EXPECT_EQ(m.text, kTooLargeText);
  EXPECT_FALSE(m.unsubscribe_text);
  EXPECT_TRUE(m.attachments.empty());
}

TEST(ReadInboxMessage, BytesTheParserRejectsGiveTheUnreadableRecord) {
  for (std::string_view raw : {std::string_view(""), std::string_view("\x01\x02\xff junk")}) {
    InboxMessage m = read_inbox_message(3, raw, false);
    EXPECT_EQ(m.uid, 3u);
    EXPECT_EQ(m.subject, kUnreadableSubject);
    EXPECT_EQ(m.text, "");
    EXPECT_EQ(m.head, "");
    EXPECT_FALSE(m.from || m.from_name || m.reply_to || m.date || m.message_id || m.precedence);
    EXPECT_FALSE(m.list_unsubscribe || m.list_id || m.auto_submitted || m.unsubscribe_text);
  }
}

TEST(ReadInboxMessage, HeadTextAndTheUnsubscribeTestAreBounded) {
  std::string body;
  body += "unsubscribe\n";
  while (util::count_chars(body) < 20000) body += "word \xC3\xA9t\xC3\xA9 and more text\n";
  std::string raw = "From: a@x.com\r\nSubject: long\r\n\r\n" + body;
  InboxMessage m = read_inbox_message(1, raw, false);
  EXPECT_EQ(util::count_chars(m.head), kHeadChars);
  EXPECT_EQ(util::count_chars(m.text), kTextChars);
  // The word stands only in the first lines, far before the last 2500 characters.
  EXPECT_FALSE(m.unsubscribe_text);

  struct Case {
    std::string_view name, ending;
    bool found;
  } cases[] = {
      {"manage your email preferences", "You can manage your email preferences here.", true},
      {"Dutch", "Klik hier om je af te melden of Uitschrijven.", true},
      {"preferences alone", "Change your preferences.", false},
      {"inside a word", "resubscribed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string with_end = raw.substr(0, raw.size() - 10000) + "\n" + std::string(c.ending);
    EXPECT_EQ(read_inbox_message(1, with_end.substr(0), false).unsubscribe_text, c.found);
  }
}

// A text part, then a sibling nested `depth` deep.
std::string nested(std::string_view type, int depth) {
  std::string raw =
      "From: Deep <deep@example.com>\r\nSubject: nested\r\n"
      "Content-Type: multipart/mixed; boundary=top\r\n\r\n--top\r\n"
      "Content-Type: text/plain\r\n\r\nunsubscribe\r\n--top\r\n"
      "Content-Type: " +
      std::string(type) + "; boundary=b0\r\n\r\n";
  for (int i = 0; i < depth; ++i) {
    raw += "--b" + std::to_string(i) + "\r\nContent-Type: " + std::string(type) + "; boundary=b" +
           std::to_string(i + 1) + "\r\n\r\n";
  }
  return raw + "--top--\r\n";
}

TEST(ReadInboxMessage, AMessageOfThousandsOfPartsIsReadByItsHeaderAndNoOtherIs) {
  std::string mentions = "From: Deep <deep@example.com>\r\nSubject: nested\r\n\r\n";
  for (int i = 0; i < 600; ++i) mentions += "a multipart/mixed mail\r\n";
  mentions += "unsubscribe\r\n";
  struct Case {
    std::string_view name;
    std::string raw;
    bool body_read;
  } cases[] = {
      {"nested 2000 deep", nested("multipart/mixed", 2000), false},
      {"a spelling the parser accepts", nested("multipart /mixed", 2000), false},
      {"nested 100 deep", nested("multipart/mixed", 100), true},
      {"a text that names multipart/ 600 times", mentions, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InboxMessage m = read_inbox_message(1, c.raw, false);
    EXPECT_EQ(m.from, "deep@example.com");
    EXPECT_EQ(m.subject, "nested");
    // Read by its header alone, it says so, and no draft is made from it.
    EXPECT_EQ(m.text_not_read.has_value(), !c.body_read) << m.text.substr(0, 100);
    EXPECT_EQ(m.text.starts_with("(The text of this message was not read: it has too many parts."),
              !c.body_read)
        << m.text.substr(0, 100);
    EXPECT_EQ(m.unsubscribe_text, c.body_read);
  }
}

TEST(ReadInboxMessage, DecodedHeaderTextsHoldNoControlCharactersAndIdsAreNotDecoded) {
  std::string raw =
      "From: =?utf-8?q?Eve=0D=0AFake?= <eve@example.com>\r\n"
      "Subject: =?utf-8?q?a=0AFake_line=09tab=C2=85?=\r\n"
      "Message-ID: <=?utf-8?q?x=0D=0ABcc=3A_y?=@example.com>\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
      "Content-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"=?utf-8?q?x=0Ay.pdf?=\"\r\n\r\n"
      "AAAA\r\n--b--\r\n";
  InboxMessage m = read_inbox_message(1, raw, false);
  EXPECT_EQ(m.subject, "aFake line tab");
  EXPECT_EQ(m.from_name, "EveFake");
  EXPECT_EQ(m.message_id, "<=?utf-8?q?x=0D=0ABcc=3A_y?=@example.com>");
  EXPECT_EQ(m.attachments, (Strings{"xy.pdf"}));
}

TEST(ReadInboxMessage, DeeplyNestedHtmlKeepsItsText) {
  std::string html;
  for (int i = 0; i < 300; ++i) html += "<div>";
  html += "deep words";
  for (int i = 0; i < 300; ++i) html += "</div>";
  html += "<p>after</p>";
  std::string raw = "From: a@x.com\r\nSubject: html\r\nContent-Type: text/html\r\n\r\n" + html;
  InboxMessage m = read_inbox_message(1, raw, false);
  EXPECT_NE(m.text.find("deep words"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("after"), std::string::npos) << m.text;
}

TEST(ReadInboxMessage, BytesThatAreNotUtf8ComeOutAsValidText) {
  std::string raw =
      "From: =?bogus?Q?x?= <a@x.com>\r\nSubject: caf\xE9 \xFF\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nbad \xC3 bytes \xFF here\r\n";
  InboxMessage m = read_inbox_message(1, raw, false);
  for (const std::string* s : {&m.subject, &m.text, &m.head}) {
    EXPECT_TRUE(g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr)) << *s;
  }
  EXPECT_TRUE(m.text.starts_with("bad ")) << m.text;
}

}  // namespace
}  // namespace tamsolix::jobs::triage
