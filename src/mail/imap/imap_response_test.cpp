/*
 * Feeds written-out response lines to parse_response and announced_literal_size, and plain text to
 * quote, then compares the results without a connection. Literals are passed beside the line,
 * whose markers stay in place, in the same form that parse_response takes from a reader. The
 * tables cover accepted and refused input, and SCOPED_TRACE names the row that fails.
 */
#include "mail/imap/imap_response.h"

#include <gtest/gtest.h>

namespace tamsolix::mail::imap {
namespace {

// On a failure the caller gets a default Response, so its own checks go on and fail normally. The
// message after EXPECT_TRUE is built only when the check fails, so r.error() is not touched on
// success.
Response parse_ok(std::string line, std::vector<std::string> literals = {}) {
  auto r = parse_response(RawResponse{std::move(line), std::move(literals)});
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(*r) : Response{};
}

TEST(ImapResponse, StatusResponsesWithAndWithoutCodes) {
  struct Case {
    std::string_view name;
    std::string line;
    Response::Kind kind;
    std::string tag, status, code, text;
  } cases[] = {
      {"tagged OK", "A1 OK LOGIN completed\r\n", Response::Kind::kTagged, "A1", "OK", "",
       "LOGIN completed"},
      {"tagged NO with code", "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       Response::Kind::kTagged, "A2", "NO", "AUTHENTICATIONFAILED", "Authentication failed."},
      {"lower-case status", "a3 bad what?\r\n", Response::Kind::kTagged, "a3", "BAD", "", "what?"},
      {"untagged code with argument", "* OK [UIDVALIDITY 1700000000] UIDs valid\r\n",
       Response::Kind::kUntagged, "", "OK", "UIDVALIDITY 1700000000", "UIDs valid"},
      {"greeting with capability code",
       "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] Ready.\r\n", Response::Kind::kUntagged,
       "", "OK", "CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED", "Ready."},
      {"bye", "* BYE Server shutting down\r\n", Response::Kind::kUntagged, "", "BYE", "",
       "Server shutting down"},
      {"no text at all", "A4 NO\r\n", Response::Kind::kTagged, "A4", "NO", "", ""},
      {"continuation", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", Response::Kind::kContinuation, "", "", "",
       "eyJzdGF0dXMiOiI0MDEifQ=="},
      {"empty continuation", "+ \r\n", Response::Kind::kContinuation, "", "", "", ""},
      {"bare LF line end", "A5 OK done\n", Response::Kind::kTagged, "A5", "OK", "", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = parse_ok(c.line);
    EXPECT_EQ(r.kind, c.kind);
    // The tag keeps its spelling while the status is raised to upper case: "a3 bad what?" gives
    // "a3" and "BAD".
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(ImapResponse, ListNamesAsAtomQuotedOrLiteral) {
  struct Case {
    std::string_view name;
    std::string line;
    std::vector<std::string> literals;
    std::optional<std::string> delimiter;
    std::string mailbox;
  } cases[] = {
      {"atom", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n", {}, "/", "INBOX"},
      {"quoted with blank",
       "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n",
       {},
       "/",
       "Sent Items"},
      {"quoted with escapes", "* LIST () \".\" \"a\\\"b\\\\c\"\r\n", {}, ".", "a\"b\\c"},
      {"bracketed atom", "* LIST (\\Sent) \"/\" [Gmail]/Sent\r\n", {}, "/", "[Gmail]/Sent"},
      {"literal", "* LIST (\\HasNoChildren) \"/\" {9}\r\n\r\n", {"Sent Mail"}, "/", "Sent Mail"},
      {"NIL delimiter", "* LIST (\\Noselect) NIL \"\"\r\n", {}, std::nullopt, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = parse_ok(c.line, c.literals);
    EXPECT_EQ(r.word, "LIST");
    // Attributes, delimiter and name are indexed below, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0].type, Value::Type::kList);
    if (c.delimiter) {
      EXPECT_EQ(r.values[1].text, *c.delimiter);
    } else {
      // An empty text would not prove NIL, since an empty quoted string has one too; the type
      // tells them apart.
      EXPECT_EQ(r.values[1].type, Value::Type::kNil);
    }
    EXPECT_EQ(r.values[2].text, c.mailbox);
  }
}

TEST(ImapResponse, FetchWithLiteralsInAnyOrder) {
  // Holds parentheses, a quote and line breaks on purpose: if the parser scanned the literal's
  // bytes as syntax, the list would end early or fail.
  std::string body = "Subject: x\r\n\r\nline with ) and ( and \"\r\n";
  Response r = parse_ok("* 3 FETCH (BODY[] {" + std::to_string(body.size()) +
                            "}\r\n UID 44 RFC822.SIZE 52 FLAGS (\\Seen))\r\n",
                        {body});
  EXPECT_EQ(r.number, 3u);
  EXPECT_EQ(r.word, "FETCH");
  // The 3 went into `number`, so the parenthesized list is the single value left.
  ASSERT_EQ(r.values.size(), 1u);
  const auto& items = r.values[0].items;
  // Four pairs of name and value: BODY[] with the literal, UID, RFC822.SIZE, and FLAGS with a
  // nested list. The items after the literal show that reading resumes right behind its marker.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].text, "BODY[]");
  EXPECT_EQ(items[1].text, body);
  EXPECT_EQ(items[3].text, "44");
  EXPECT_EQ(items[6].text, "FLAGS");
}

TEST(ImapResponse, NumberedDataAndSearch) {
  Response exists = parse_ok("* 17 EXISTS\r\n");
  EXPECT_EQ(exists.number, 17u);
  EXPECT_EQ(exists.word, "EXISTS");
  // Here the word comes first, so the figures are not a message number but three atoms, kept as
  // text.
  Response search = parse_ok("* SEARCH 4 9 12\r\n");
  EXPECT_EQ(search.word, "SEARCH");
  ASSERT_EQ(search.values.size(), 3u);
  EXPECT_EQ(search.values[2].text, "12");
  // A search without hits is a valid answer with no values, not a parse error.
  Response empty = parse_ok("* SEARCH\r\n");
  EXPECT_TRUE(empty.values.empty());
}

TEST(ImapResponse, RefusesBrokenAnswers) {
  struct Case {
    std::string_view name;
    std::string line;
    std::vector<std::string> literals;
  } cases[] = {
      {"empty", "\r\n", {}},
      {"tag alone", "A1\r\n", {}},
      {"unclosed quote", "* LIST () \"/\" \"Sent\r\n", {}},
      {"unclosed list", "* 1 FETCH (UID 4\r\n", {}},
      {"stray close", "* LIST ) \"/\" x\r\n", {}},
      {"literal shorter than announced", "* LIST () \"/\" {9}\r\n\r\n", {"Sent"}},
      {"literal not read", "* LIST () \"/\" {9}\r\n\r\n", {}},
      {"bad number", "* 99999999999 EXISTS\r\n", {}},
      {"tagged data", "A1 CAPABILITY IMAP4rev1\r\n", {}},
      {"unclosed code", "A1 OK [UIDNEXT 4 done\r\n", {}},
      {"deep nesting", "* X " + std::string(200, '(') + "\r\n", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows fail at different stages: "A1" has no space after the tag, 99999999999 does not fit
    // 32 bits, and the four bytes of "Sent" do not match an announced nine. Only the refusal is
    // compared, so the wording of the errors may change.
    auto r = parse_response(RawResponse{c.line, c.literals});
    EXPECT_FALSE(r);
  }
}

TEST(ImapResponse, WhereALiteralFollows) {
  struct Case {
    std::string_view line;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"* 1 FETCH (BODY[] {12}\r\n", 12},
      {"* 1 FETCH (BODY[] {12+}\r\n", 12},
      {"* 1 FETCH (BODY[] {0}\n", 0},
      {"* LIST () \"/\" {5}", 5},
      {"* OK {12} then text\r\n", std::nullopt},
      {"* OK {}\r\n", std::nullopt},
      {"* OK {+}\r\n", std::nullopt},
      {"* OK {-1}\r\n", std::nullopt},
      {"* OK {1x}\r\n", std::nullopt},
      {"* OK {99999999999999999999999}\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Zero and none are different answers: "{0}" still announces a literal, an empty one, while
    // "{}" and "{+}" leave no digits and announce nothing. The row without a line end shows that
    // stripping it is optional.
    EXPECT_EQ(announced_literal_size(c.line), c.want);
  }
}

TEST(ImapQuote, EscapesAndRefusesLineBreaks) {
  struct Case {
    std::string_view name, text;
    std::optional<std::string> quoted;
    std::string error;
  } cases[] = {
      {"plain", "alice", "\"alice\"", ""},
      {"empty", "", "\"\"", ""},
      {"double quote", "pa\"ss", "\"pa\\\"ss\"", ""},
      {"backslash", "pa\\ss", "\"pa\\\\ss\"", ""},
      {"both at the ends", "\\\"", "\"\\\\\\\"\"", ""},
      {"utf-8 stays", "Gesendete Öbjekte", "\"Gesendete Öbjekte\"", ""},
      {"line feed", "pass\nword", std::nullopt, "invalid character in input: '\n'"},
      {"carriage return", "pass\rword", std::nullopt, "invalid character in input: '\r'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = quote(c.text);
    // A row without `quoted` expects a refusal, and `error` is compared only then.
    if (c.quoted) {
      ASSERT_TRUE(q) << q.error().text;
      // In the row "both at the ends" the two bytes \" become six: each gains a backslash, and the
      // outer quotes add two.
      EXPECT_EQ(*q, *c.quoted);
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().kind, ImapError::Kind::kValidate);
      // The message carries the line break itself between the single quotes, not a backslash and a
      // letter.
      EXPECT_EQ(q.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace tamsolix::mail::imap
