/*
 * Renders mails from fixed inputs and checks the bytes, then reads approval meta JSON through the
 * email sender's lenient reader. Cases that expect a message go through render(), which supplies
 * one Message-ID and one time, so that two renders differ only where the mail or the account does.
 * The result is then taken apart: header() unfolds one header, body_of() cuts off the head, and
 * decode_words() and decode_qp() undo the encodings, so a case can state readable text whatever
 * the line splits. expect_wire_safe() looks at the raw bytes before that, since decoding would
 * hide a wrong line end.
 */
#include "mail/email_message.h"

#include <gtest/gtest.h>

#include <regex>

#include "mail/email_sender.h"
#include "util/base64.h"

namespace tamsolix::mail {
namespace {

using namespace std::chrono;

// A fixed UTC time, so that the Date header can be compared to the second.
const system_clock::time_point kNow = sys_days{2026y / December / 16} + 9h + 21min + 23s;

// Passing std::nullopt as the name gives an account without a display name, whose From header is
// then the bare address.
MailConfig config(std::optional<std::string> name = "Ann Owner",
                  std::string email = "ann@example.com") {
  MailConfig c;
  c.preset = "other";
  c.email = std::move(email);
  // Copied from the member, because the parameter `email` has already been moved from.
  c.username = c.email;
  c.display_name = std::move(name);
  return c;
}

// A refusal is recorded as a test failure with its reason and the case goes on with an empty
// string. Cases that expect a refusal therefore call render_email_message themselves.
std::string render(const OutgoingMail& mail, const MailConfig& c = config()) {
  auto r = render_email_message(c, mail, "<abc.tamsolix@example.com>", kNow);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string();
}

// The unfolded value of the first header of that name, or none.
std::optional<std::string> header(const std::string& message, const std::string& name) {
  // The 2 keeps the CR LF that ends the last header line, so the loop below finds a line end for
  // that header too, while the body stays out of reach.
  std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  // A name counts only at the start of a line, so asking for "To" does not find "In-Reply-To:". A
  // later match begins at the CR LF before the name, which is why `at` then moves on by 2.
  std::size_t at = head.starts_with(name + ":") ? 0 : head.find("\r\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  if (at) at += 2;
  std::string value;
  std::size_t i = at + name.size() + 1;
  while (i < head.size()) {
    std::size_t end = head.find("\r\n", i);
    value += head.substr(i, end - i);
    i = end + 2;
    // A next line that begins with a blank or tab continues the value. Only the CR LF is dropped
    // and the blank stays: "<a>\r\n <b>" becomes "<a> <b>".
    if (i >= head.size() || (head[i] != ' ' && head[i] != '\t')) break;
  }
  // Takes off just the one blank after the colon, so a surplus blank shows up in the comparison
  // and the subject "Re: " keeps its last one.
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  return value;
}

std::string body_of(const std::string& message) {
  return message.substr(message.find("\r\n\r\n") + 4);
}

// Decodes the encoded words of a header value (adjacent words join without
// the blank between them).
std::string decode_words(const std::string& value) {
  // Matches base64 words marked with a lower-case "utf-8" and a capital "B"; a word in Q form
  // stays in the output as it stands.
  static const std::regex word(R"(=\?utf-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  std::string out;
  auto begin = std::sregex_iterator(value.begin(), value.end(), word);
  std::size_t last = 0;
  bool previous_word = false;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    std::string between = value.substr(last, it->position() - last);
    // header() has already turned a fold into one blank, so a lone blank between two words is
    // dropped: "=?utf-8?B?SGk=?= =?utf-8?B?IQ==?=" gives "Hi!". A blank before the first word is
    // text and stays.
    if (!(previous_word && between == " ")) out += between;
    out += util::base64_decode((*it)[1].str()).value_or("<bad base64>");
    last = it->position() + it->length();
    previous_word = true;
  }
  return out + value.substr(last);
}

std::string decode_qp(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A soft line break adds nothing to the text. It is tested before the hex form because both
    // start with "=", and std::stoi would throw on the CR LF.
    if (body.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (body[i] == '=') {
      // Two hex digits give one byte: "=C3" is 195. The 2 added next, with the loop's own step,
      // passes all three characters.
      out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += body[i];
    }
  }
  return out;
}

// What every message must be, whatever its content: ASCII only, every line
// end CR LF, no line over 998 characters.
void expect_wire_safe(const std::string& message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    // Without the cast a byte above 0x7F would be negative where char is signed, and would pass
    // the check.
    ASSERT_LT(static_cast<unsigned char>(message[i]), 0x80) << "byte " << i;
    if (message[i] == '\n') {
      ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << "bare LF at " << i;
    }
    if (message[i] == '\r') {
      ASSERT_TRUE(i + 1 < message.size() && message[i + 1] == '\n');
    }
  }
  std::size_t start = 0;
  // `end` is the place of the CR, so the 998 counts a line without its CR LF.
  for (std::size_t end; (end = message.find("\r\n", start)) != std::string::npos; start = end + 2)
    ASSERT_LE(end - start, 998u);
}

// Pins the header order as well as the text. The body comes without a final newline and is sent
// with one, and its inner LF becomes CR LF.
TEST(EmailMessage, RendersTheExactMessage) {
  OutgoingMail mail{"bob@example.org", "Hi", "Hello\nWorld", {}, std::nullopt};
  EXPECT_EQ(render(mail),
            "From: Ann Owner <ann@example.com>\r\n"
            "To: bob@example.org\r\n"
            "Subject: Hi\r\n"
            "Message-ID: <abc.tamsolix@example.com>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Wed, 16 Dec 2026 09:21:23 +0000\r\n"
            "\r\n"
            "Hello\r\nWorld\r\n");
}

// The two reply headers stand between Content-Type and Content-Transfer-Encoding. The answered id
// is not among the references given, so it is added after them.
TEST(EmailMessage, ReplyHeadersInTheirPlace) {
  OutgoingMail mail{"bob@example.org", "Hi", "x", {"<id-0@a>"}, "<id-1@a>"};
  std::string m = render(mail, config(std::nullopt));
  std::string head = m.substr(0, m.find("\r\n\r\n"));
  EXPECT_EQ(head,
            "From: ann@example.com\r\n"
            "To: bob@example.org\r\n"
            "Subject: Re: Hi\r\n"
            "Message-ID: <abc.tamsolix@example.com>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "In-Reply-To: <id-1@a>\r\n"
            "References: <id-0@a> <id-1@a>\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "MIME-Version: 1.0\r\n"
            "Date: Wed, 16 Dec 2026 09:21:23 +0000");
}

TEST(EmailMessage, ReplyHeaders) {
  struct Case {
    std::string_view name;
    // This value alone makes the mail a reply; references without it are not sent.
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    // std::nullopt means that the header must be missing altogether, which differs from one with
    // an empty value.
    std::optional<std::string> want_in_reply_to;
    std::optional<std::string> want_references;
  };
  // The lengths sit around the 998 limit. An id of 980 "y"s has 984 characters with its "<" and
  // "@a>", and "In-Reply-To: " adds 13, which makes 997. The ids of 1004 and 1104 characters
  // exceed a line by themselves.
  const Case cases[] = {
      {"not a reply: no headers, whatever references hold",
       std::nullopt,
       {"<x@a>"},
       std::nullopt,
       std::nullopt},
      {"bare id gets brackets", "id-1", {}, "<id-1>", "<id-1>"},
      {"normalised entries, nothing appended",
       "<id-1>",
       {"<id-2>", " <id-1> "},
       "<id-1>",
       "<id-2> <id-1>"},
      {"doubled brackets", "<<id-3>>", {}, "<id-3>", "<id-3>"},
      {"answered id appended at the end",
       "<id-9>",
       {"id-7", "<id-8>"},
       "<id-9>",
       "<id-7> <id-8> <id-9>"},
      {"line breaks inside an id", "<id\r\n-4>", {}, "<id -4>", "<id -4>"},
      // Ids longer than a line come from other people's mail; cut or folded
      // they would name another message.
      {"an answered id too long for a line is left out",
       "<" + std::string(1100, 'x') + "@a>",
       {"<id-2>"},
       std::nullopt,
       "<id-2>"},
      {"a reference too long for a line is left out",
       "<id-1>",
       {"<" + std::string(1000, 'r') + "@a>", "<id-2>"},
       "<id-1>",
       "<id-2> <id-1>"},
      {"the longest id that fits is kept whole",
       "<" + std::string(980, 'y') + "@a>",
       {},
       "<" + std::string(980, 'y') + "@a>",
       "<" + std::string(980, 'y') + "@a>"},
      {"nothing left to refer to",
       "<" + std::string(1100, 'x') + "@a>",
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = render({"bob@example.org", "s", "b", c.references, c.in_reply_to});
    expect_wire_safe(m);
    EXPECT_EQ(header(m, "In-Reply-To"), c.want_in_reply_to);
    EXPECT_EQ(header(m, "References"), c.want_references);
  }
}

TEST(EmailMessage, ManyReferencesFoldAndUnfoldToTheSameList) {
  std::vector<std::string> refs;
  std::string want;
  for (int i = 0; i < 30; ++i) {
    refs.push_back("<message-" + std::to_string(i) + "@mail.example.com>");
    want += (i ? " " : "") + refs.back();
  }
  // The answered id is already the last reference, so it is not added again and `want` holds each
  // id once. The comparison passes wherever the header is folded, provided each break comes before
  // the single blank between two ids.
  std::string m = render({"bob@example.org", "s", "b", refs, refs.back()});
  EXPECT_EQ(header(m, "References"), want);
  expect_wire_safe(m);
}

TEST(EmailMessage, Subjects) {
  struct Case {
    std::string_view name;
    std::string subject;
    bool reply;
    std::string want;
  };
  // The prefix is recognised in either case but needs its colon: "re:" stays, while "Reply"
  // becomes "Re: Reply". Runs of blanks and line breaks shrink to one blank, and blanks at the end
  // go.
  const Case cases[] = {
      {"reply gets the prefix", "Invoice", true, "Re: Invoice"},
      {"RE: in capitals stays", "RE: Invoice", true, "RE: Invoice"},
      {"exactly re: stays", "re:", true, "re:"},
      {"Reply is no prefix", "Reply", true, "Re: Reply"},
      {"empty reply subject", "", true, "Re: "},
      {"no reply, no prefix", "Invoice", false, "Invoice"},
      {"line breaks and runs of blanks", "a\r\n  b\t\tc ", false, "a b c"},
      // One word longer than a line cannot be folded: it is sent encoded.
      {"one word of 1200 characters", std::string(1200, 'w'), false, std::string(1200, 'w')},
      {"a reply to a long link", "https://example.com/" + std::string(1080, 'p'), true,
       "Re: https://example.com/" + std::string(1080, 'p')},
      {"a long word among short ones", "see " + std::string(1000, 'q') + " now", false,
       "see " + std::string(1000, 'q') + " now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> irt;
    if (c.reply) irt = "<x@y>";
    std::string m = render({"bob@example.org", c.subject, "b", {}, irt});
    expect_wire_safe(m);
    EXPECT_EQ(decode_words(*header(m, "Subject")), c.want);
  }
}

TEST(EmailMessage, NonAsciiAndQuotedHeaderText) {
  struct Case {
    std::string_view name;
    std::optional<std::string> display_name;
    std::string subject;
    std::string want_from;  // decoded
    std::string want_subject;
  };
  // Quotes in `want_from` belong to the header itself, as decode_words() leaves quoted text alone.
  // The over-long "A, nnn..." name is expected without them, because it travels as encoded words
  // and not as a quoted string.
  const Case cases[] = {
      {"umlauts", "Jürgen Müller", "Grüße aus Köln", "Jürgen Müller <ann@example.com>",
       "Grüße aus Köln"},
      {"comma needs quoting", "Owner, Ann", "x", "\"Owner, Ann\" <ann@example.com>", "x"},
      {"quote and backslash escaped", "A \"B\" \\C", "x", "\"A \\\"B\\\" \\\\C\" <ann@example.com>",
       "x"},
      {"dot needs quoting", "A. Owner", "x", "\"A. Owner\" <ann@example.com>", "x"},
      {"long non-ASCII subject in several words", "Ann",
       "Привет, это очень длинная тема письма, которая не помещается в одно слово",
       "Ann <ann@example.com>",
       "Привет, это очень длинная тема письма, которая не помещается в одно слово"},
      {"something that looks like an encoded word is encoded", "Ann",
       "=?utf-8?Q?x?=", "Ann <ann@example.com>", "=?utf-8?Q?x?="},
      {"a name of one word too long for a line", std::string(1100, 'n'), "x",
       std::string(1100, 'n') + " <ann@example.com>", "x"},
      {"a quoted name too long for a line", "A, " + std::string(1000, 'n'), "x",
       "A, " + std::string(1000, 'n') + " <ann@example.com>", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m =
        render({"bob@example.org", c.subject, "b", {}, std::nullopt}, config(c.display_name));
    expect_wire_safe(m);
    EXPECT_EQ(decode_words(*header(m, "From")), c.want_from);
    EXPECT_EQ(decode_words(*header(m, "Subject")), c.want_subject);
  }
}

TEST(EmailMessage, NoHeaderCarriesALineBreakFromStoredText) {
  // A display name written by something other than mail_add may hold a line
  // break; it must not start a header of its own.
  OutgoingMail mail{"bob@example.org", "Hi\r\nBcc: eve@example.net", "b", {}, "<a>\r\nX: y"};
  std::string m = render(mail, config("Ann\r\nBcc: eve@example.net"));
  std::string head = m.substr(0, m.find("\r\n\r\n") + 2);
  // "Bcc:" may still occur inside a value; what must not happen is that it follows a CR LF and so
  // begins a header line.
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nX:"), std::string::npos) << head;
  // The name has two blanks, one each for the CR and the LF, and is quoted. The subject below has
  // only one, since runs of blanks are shrunk there.
  EXPECT_EQ(header(m, "From"), "\"Ann  Bcc: eve@example.net\" <ann@example.com>");
  EXPECT_EQ(header(m, "Subject"), "Re: Hi Bcc: eve@example.net");
}

TEST(EmailMessage, BodyEncodings) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string encoding;
  };
  // Pure ASCII is not enough for 7bit: a line of 1200 characters, a blank or tab before a line
  // end, or a bare CR moves the body to quoted-printable. Among the non-ASCII bodies, a few
  // accents give quoted-printable and mostly Cyrillic text gives base64.
  const Case cases[] = {
      {"ASCII", "Hello\n.\n.leading dot\n", "7bit"},
      {"a few accents", "Grüße aus Köln,\nich schicke die Rechnung morgen.\nAnn\n",
       "quoted-printable"},
      {"mostly non-Latin", "Здравствуйте! Спасибо за письмо.\n", "base64"},
      {"an ASCII line over 998", std::string(1200, 'a') + "\n", "quoted-printable"},
      {"trailing blanks and a bare CR", "a \nb\rc\t\n", "quoted-printable"},
      {"empty", "", "7bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = render({"bob@example.org", "s", c.body, {}, std::nullopt});
    expect_wire_safe(m);
    EXPECT_EQ(header(m, "Content-Transfer-Encoding"), c.encoding);
    std::string body = body_of(m);
    std::string want = c.body;
    std::string decoded;
    if (c.encoding == "7bit") {
      decoded = body;
      // Only a CR that stands before an LF is erased, which turns the wire's line ends back into
      // the stored ones.
      for (std::size_t p; (p = decoded.find("\r\n")) != std::string::npos;) decoded.erase(p, 1);
    } else if (c.encoding == "quoted-printable") {
      decoded = decode_qp(body);
      // Runs after decoding, when the soft breaks are gone. The bare CR in "b\rc" has no LF behind
      // it and survives, as the case demands.
      for (std::size_t p; (p = decoded.find("\r\n")) != std::string::npos;) decoded.erase(p, 1);
    } else {
      std::string joined;
      // These line ends only wrap the base64 text. The body's own are inside the encoded data and
      // come out of the decoding as CR LF.
      for (char ch : body)
        if (ch != '\r' && ch != '\n') joined += ch;
      decoded = util::base64_decode(joined).value_or("<bad>");
      for (std::size_t p; (p = decoded.find("\r\n")) != std::string::npos;) decoded.erase(p, 1);
      want = c.body;
    }
    // A body that lacks a final newline is sent with one, but an empty body stays empty.
    if (!want.empty() && want.back() != '\n') want += '\n';
    EXPECT_EQ(decoded, want);
  }
}

TEST(EmailMessage, CrLfAndLfBodiesGiveTheSameBytes) {
  for (std::string body : {"Hello\nWorld\n", "Grüße\naus Köln\n", "Привет\nмир\n"}) {
    std::string crlf;
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Whole messages can be compared because render() fixes the Message-ID and the Date.
    EXPECT_EQ(render({"bob@example.org", "s", body, {}, std::nullopt}),
              render({"bob@example.org", "s", crlf, {}, std::nullopt}));
  }
}

TEST(EmailMessage, Refusals) {
  struct Case {
    std::string_view name;
    std::string sender;
    std::string to;
    std::string want;
  };
  const Case cases[] = {
      {"two recipients", "ann@example.com", "a@example.com, b@example.com",
       "'a@example.com, b@example.com' is not a single valid email address"},
      {"recipient on two lines", "ann@example.com", "a@example.com\nb@example.com",
       "'a@example.com b@example.com' is not a single valid email address"},
      {"empty recipient", "ann@example.com", "  ", "'' is not a single valid email address"},
      {"shape passes, parse does not", "ann@example.com", "a@b@example.com",
       "'a@b@example.com' is not a valid email address"},
      {"damaged sender", "owner", "bob@example.org", "'owner' is not a valid sender address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = render_email_message(config("Ann", c.sender), {c.to, "s", "b", {}, std::nullopt},
                                  "<x@y>", kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(EmailMessage, RecipientAddressOfAtMost254Characters) {
  // The SMTP path limit: 254 characters between the angle brackets.
  auto address = [](std::size_t length) {
    std::string domain = ".example.org";
    // "bob@" has 4 characters and the domain ending 12, so a length of 254 takes 238 "x"s.
    return "bob@" + std::string(length - 4 - domain.size(), 'x') + domain;
  };
  auto longest = render({address(254), "s", "b", {}, std::nullopt});
  EXPECT_EQ(header(longest, "To"), address(254));
  // 255 is the first length refused. 1112 would not fit a header line either, yet gets the same
  // message about the address.
  for (std::size_t length : {255u, 1112u}) {
    SCOPED_TRACE(length);
    auto r = render_email_message(config(), {address(length), "s", "b", {}, std::nullopt}, "<x@y>",
                                  kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "The recipient's address is too long: an email address has at most 254 "
              "characters.");
  }
}

TEST(EmailMessage, RecipientIsSentOnOneLine) {
  // Blanks and the line break around a stored address are trimmed and do not cause a refusal.
  std::string m = render({"  bob@example.org \r\n", "s", "b", {}, std::nullopt});
  EXPECT_EQ(header(m, "To"), "bob@example.org");
}

TEST(EmailMessage, MessageIds) {
  static const std::regex shape(R"(<[0-9a-f]{24}\.tamsolix@example\.com>)");
  // Two ids for the same address must differ, which shows that the part before ".tamsolix" is made
  // anew on each call.
  auto a = make_message_id("ann@example.com");
  auto b = make_message_id("ann@example.com");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, shape)) << *a;
  EXPECT_NE(*a, *b);
  // "owner" has no "@" to take a domain from, and this is no error.
  auto fallback = make_message_id("owner");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->ends_with(".tamsolix@tamsolix.local>")) << *fallback;
  EXPECT_TRUE(make_message_id("x@y@sub.example.org")->ends_with("@sub.example.org>"));
}

TEST(EmailMessage, LineBreaksAndMessageIdNormalising) {
  // Blanks at either end stay and "\r\n" becomes two blanks, in contrast to the trimming that
  // normalize_message_id does.
  EXPECT_EQ(line_breaks_as_blanks(" a\r\nb\n "), " a  b  ");
  EXPECT_EQ(normalize_message_id("<<id>>"), "<id>");
  EXPECT_EQ(normalize_message_id(" id\n"), "<id>");
  // Empty text gives empty brackets, not an error, so a caller cannot tell from a failure that
  // there was no id.
  EXPECT_EQ(normalize_message_id(""), "<>");
}

TEST(EmailMeta, LenientRead) {
  struct Case {
    std::string_view name;
    std::string json;
    std::optional<std::int64_t> connection_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
  };
  // One fault voids the whole value: a connectionId of the wrong type also loses the valid
  // inReplyTo beside it. Unknown keys are ignored, and null counts the same as a missing key.
  const Case cases[] = {
      {"full",
       R"({"connectionId":3,"inReplyTo":"<a>","references":["<b>","<a>"]})",
       3,
       "<a>",
       {"<b>", "<a>"}},
      {"nulls and unknown keys",
       R"({"connectionId":null,"inReplyTo":null,"x":1})",
       std::nullopt,
       std::nullopt,
       {}},
      {"empty object", "{}", std::nullopt, std::nullopt, {}},
      {"not JSON", "not json", std::nullopt, std::nullopt, {}},
      {"text after the value", R"({"connectionId":3} x)", std::nullopt, std::nullopt, {}},
      {"key given twice", R"({"connectionId":3,"connectionId":4})", std::nullopt, std::nullopt, {}},
      {"wrong type", R"({"connectionId":"3","inReplyTo":"<a>"})", std::nullopt, std::nullopt, {}},
      {"wrong type in the list",
       R"({"inReplyTo":"<a>","references":[1]})",
       std::nullopt,
       std::nullopt,
       {}},
      {"an array", "[]", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader returns a plain value and reports no error, so damaged meta looks exactly like
    // "{}" to its caller.
    auto meta = read_email_meta(c.json);
    EXPECT_EQ(meta.connection_id, c.connection_id);
    EXPECT_EQ(meta.in_reply_to, c.in_reply_to);
    EXPECT_EQ(meta.references, c.references);
  }
}

}  // namespace
}  // namespace tamsolix::mail
