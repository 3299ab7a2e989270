#include "ai/ai_error.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_support.h"

namespace tamsolix::ai {
namespace {

TEST(ErrorFromAnswer, StatusAndBodyGiveKindAndSentence) {
  const std::string long_page(1000, 'x');
  struct Case {
    std::string_view name;
    std::uint16_t status;
    std::optional<double> retry_after;
    std::string body;
    AiErrorKind kind;
    std::string sentence;
  } cases[] = {
      {"401",
       401,
       {},
       R"({"error":{"message":"Incorrect API key provided."}})",
       AiErrorKind::kKeyRefused,
       "The provider refused the key. Check it was copied in full. (Incorrect API key provided.)"},
      {"403",
       403,
       {},
       R"({"type":"error","error":{"type":"permission_error","message":"no"}})",
       AiErrorKind::kKeyRefused,
       "The provider refused the key. Check it was copied in full. (no)"},
      {"404",
       404,
       {},
       R"({"error":{"message":"model not found"}})",
       AiErrorKind::kUnknownModel,
       "The provider does not know this model name. (model not found)"},
      {"429 with limit: 0", 429, 5.0,
       R"([{"error":{"code":429,"message":"Quota exceeded, limit: 0, model: gemini-2.5-pro"}}])",
       AiErrorKind::kNoFreeAllowance,
       "This model has no free allowance on your key. Pick another model (a 'flash' model is "
       "usually free), or turn on billing with the provider. (Quota exceeded, limit: 0, model: "
       "gemini-2.5-pro)"},
      {"429",
       429,
       {},
       R"({"error":{"message":"slow down"}})",
       AiErrorKind::kTransient,
       "The provider is limiting requests right now; try again later. (slow down)"},
      {"500",
       500,
       {},
       "oops",
       AiErrorKind::kTransient,
       "The provider had a problem (HTTP 500); try again later. (oops)"},
      {"599",
       599,
       {},
       "",
       AiErrorKind::kTransient,
       "The provider had a problem (HTTP 599); try again later. ()"},
      {"400 plain text is cut to 300 characters",
       400,
       {},
       long_page,
       AiErrorKind::kRejected,
       "The provider rejected the request (HTTP 400): " + std::string(300, 'x')},
      {"301",
       301,
       {},
       "moved",
       AiErrorKind::kRejected,
       "The provider rejected the request (HTTP 301): moved"},
      {"600",
       600,
       {},
       "odd",
       AiErrorKind::kRejected,
       "The provider rejected the request (HTTP 600): odd"},
      {"message that is not a string",
       400,
       {},
       R"({"error":{"message":5}})",
       AiErrorKind::kRejected,
       R"(The provider rejected the request (HTTP 400): {"error":{"message":5}})"},
      {"empty array",
       400,
       {},
       "[]",
       AiErrorKind::kRejected,
       "The provider rejected the request (HTTP 400): []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiError e = error_from_answer(c.status, c.retry_after, c.body);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(ai_error_text(e), c.sentence);
  }
}

TEST(ErrorFromAnswer, OnlyTransientKeepsTheRetryAfter) {
  EXPECT_EQ(error_from_answer(503, 3.0, "").retry_after_s, 3.0);
  EXPECT_EQ(error_from_answer(401, 3.0, "").retry_after_s, std::nullopt);
}

TEST(ErrorFromAnswer, LongMessageIsCutByCharactersNotBytes) {
  std::string message;
  for (int i = 0; i < 400; ++i) message += "\xC3\xA9";  // é
  AiError e = error_from_answer(400, {}, R"({"error":{"message":")" + message + R"("}})");
  EXPECT_EQ(e.detail, message.substr(0, 600));
}

TEST(ErrorFromTransport, TimeOutAndRefusalHaveTheirOwnDetail) {
  struct Case {
    std::string_view name;
    net::TransportError failure;
    AiErrorKind kind;
    std::string sentence;
  } cases[] = {
      {"timed out",
       {net::TransportErrorKind::kTimedOut, "the request timed out"},
       AiErrorKind::kTransient,
       "Could not reach the provider: no answer in time"},
      {"refused",
       {net::TransportErrorKind::kConnect, "the server could not be reached"},
       AiErrorKind::kTransient,
       "Could not reach the provider: connection refused (is the provider or local model "
       "running?)"},
      {"tls",
       {net::TransportErrorKind::kTls, "secure connection failed: SSL connect error"},
       AiErrorKind::kTransient,
       "Could not reach the provider: secure connection failed: SSL connect error"},
      {"stopped",
       {net::TransportErrorKind::kStopped, "the request was stopped"},
       AiErrorKind::kOther,
       "the AI call was stopped"},
      {"too large, not retried",
       {net::TransportErrorKind::kTooLarge, "the answer was larger than the 16 bytes this request reads"},
       AiErrorKind::kUnreadable,
       "The provider sent an answer Tamsolix could not read: the answer was larger than the 16 "
       "bytes this request reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiError e = error_from_transport(c.failure);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(ai_error_text(e), c.sentence);
    EXPECT_EQ(e.status, std::nullopt);
    EXPECT_EQ(e.retry_after_s, std::nullopt);
  }
}

TEST(AiErrorText, CapReachedShowsTwoDecimals) {
  EXPECT_EQ(ai_error_text(AiError::cap_reached(10, 10)),
            "Monthly AI cap reached ($10.00 of $10.00). Jobs are paused: raise the cap under AI, "
            "or they resume on the 1st.");
  EXPECT_EQ(ai_error_text(AiError::cap_reached(5.126, 5)),
            "Monthly AI cap reached ($5.13 of $5.00). Jobs are paused: raise the cap under AI, or "
            "they resume on the 1st.");
  EXPECT_TRUE(AiError::cap_reached(1, 1).is_cap_reached());
  EXPECT_EQ(ai_error_text(AiError::other("plain text")), "plain text");
}

TEST(AiErrorText, CapReachedKeepsItsDecimalPointUnderADecimalCommaLocale) {
  testing::DecimalCommaLocale comma;
  ASSERT_TRUE(comma.active()) << "no decimal-comma locale (install the package locales)";
  EXPECT_EQ(ai_error_text(AiError::cap_reached(5.126, 5)),
            "Monthly AI cap reached ($5.13 of $5.00). Jobs are paused: raise the cap under AI, or "
            "they resume on the 1st.");
}

TEST(RetryAfter, ReadsDecimalSeconds) {
  struct Case {
    std::string_view name;
    std::string value;
    std::optional<double> want;
  } cases[] = {
      {"whole", "30", 30.0},
      {"fraction", "0.5", 0.5},
      {"blanks around", " \t7 ", 7.0},
      {"negative", "-3", 0.0},
      {"nan", "NaN", 0.0},
      {"plus sign", "+2", 2.0},
      {"http date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"empty", "", std::nullopt},
      {"words", "soon", std::nullopt},
      {"control character", "5\x01", std::nullopt},
      {"not ascii", "5\xC2\xA0", std::nullopt},
      {"underflow", "1e-400", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_retry_after(c.value), c.want);
  }
  // Too large for any wait: beyond the 30-second bound.
  auto huge = parse_retry_after("1e400");
  ASSERT_TRUE(huge);
  EXPECT_GT(*huge, 30.0);
}

TEST(RetryAfter, TheFirstHeaderCounts) {
  net::HttpResponse r;
  EXPECT_EQ(read_retry_after(r), std::nullopt);
  r.headers = {{"retry-after", "4"}, {"retry-after", "9"}};
  EXPECT_EQ(read_retry_after(r), 4.0);
}

}  // namespace
}  // namespace tamsolix::ai
