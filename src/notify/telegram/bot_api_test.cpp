#include "notify/telegram/bot_api.h"

#include <gmock/gmock.h>

#include "notify/telegram/telegram_fixture_test.h"

namespace tamsolix::notify::telegram {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BotApiTest : public TelegramTest {};

TEST_F(BotApiTest, GivesTheResultOfAnAcceptedCall) {
  auto me = telegram_call(kCallSeconds, Json::object(), std::nullopt, kToken, "getMe");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ((*me)["username"], "tamsolix_test_bot");
  auto calls = peer_.calls("getMe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].token, kToken);
  auto requests = peer_.http().requests();
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), std::nullopt) << "no user agent of our own";
}

TEST_F(BotApiTest, TurnsEveryAnswerIntoItsSentence) {
  struct Case {
    std::string_view name;
    peers::PeerResponse answer;
    Result<Json> want;
  } cases[] = {
      {"ok without result", peers::PeerResponse::json(200, R"({"ok":true})"), Json(nullptr)},
      {"ok under another status", peers::PeerResponse::json(500, R"({"ok":true,"result":5})"),
       Json(5)},
      {"unauthorized",
       peers::PeerResponse::json(401,
                                 R"({"ok":false,"error_code":401,"description":"Unauthorized"})"),
       fail("Telegram refused the bot token. Copy it again from @BotFather.")},
      {"not found with any body", peers::PeerResponse::json(404, R"({"ok":false})"),
       fail("Telegram refused the bot token. Copy it again from @BotFather.")},
      {"conflict",
       peers::PeerResponse::json(
           409,
           R"({"ok":false,"error_code":409,"description":"Conflict: terminated by other getUpdates request"})"),
       fail("Another program is reading this bot's messages (Conflict: terminated by other "
            "getUpdates request). Use a bot only Tamsolix uses.")},
      {"bad request",
       peers::PeerResponse::json(
           400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"),
       fail("Telegram said: Bad Request: chat not found")},
      {"no description", peers::PeerResponse::json(400, R"({"ok":false})"),
       fail("Telegram said: no reason given")},
      {"description of another type",
       peers::PeerResponse::json(429, R"({"ok":false,"description":5})"),
       fail("Telegram said: no reason given")},
      {"ok that is not true", peers::PeerResponse::json(200, R"({"ok":"true","result":1})"),
       fail("Telegram said: no reason given")},
      {"an HTML error page",
       peers::PeerResponse{502, {{"Content-Type", "text/html"}}, "<html>Bad Gateway</html>"},
       fail("Telegram answered HTTP 502 with something unreadable")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.answer_next("getMe", c.answer);
    auto r = telegram_call(kCallSeconds, Json::object(), std::nullopt, kToken, "getMe");
    ASSERT_EQ(r.ok(), c.want.ok()) << (r ? r->dump() : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_EQ(r.error(), c.want.error());
    }
  }
}

// What the caller does next hangs on the kind: a card whose draw got no
// answer is drawn again later, one Telegram refused is not, and one that
// would change nothing already shows what was asked for.
TEST_F(BotApiTest, AFailureTellsWhetherTelegramRefusedOrGaveNoAnswer) {
  struct Case {
    std::string_view name;
    peers::PeerResponse answer;
    CallFailure want;
  } cases[] = {
      {"an edit that would change nothing",
       peers::PeerResponse::json(
           400,
           R"({"ok":false,"error_code":400,"description":"Bad Request: message is not modified: specified new message content and reply markup are exactly the same"})"),
       CallFailure::kNotModified},
      {"a message that is gone",
       peers::PeerResponse::json(
           400,
           R"({"ok":false,"error_code":400,"description":"Bad Request: message to edit not found"})"),
       CallFailure::kRefused},
      {"a refused token", peers::PeerResponse::json(401, R"({"ok":false})"), CallFailure::kRefused},
      {"too many requests",
       peers::PeerResponse::json(
           429,
           R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 3"})"),
       CallFailure::kNoAnswer},
      {"a server failure", peers::PeerResponse::json(502, R"({"ok":false})"),
       CallFailure::kNoAnswer},
      {"an HTML error page", peers::PeerResponse{502, {}, "<html>Bad Gateway</html>"},
       CallFailure::kNoAnswer},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.answer_next("editMessageText", c.answer);
    auto r =
        telegram_request(kCallSeconds, Json::object(), std::nullopt, kToken, "editMessageText");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.want) << r.error().text;
  }
  std::string dead;
  {
    peers::TelegramPeer gone;
    dead = gone.base_url();
  }
  auto unreachable =
      telegram_request(kCallSeconds, Json::object(), dead, kToken, "editMessageText");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, CallFailure::kNoAnswer) << unreachable.error().text;
}

TEST_F(BotApiTest, AStoredBaseAddressIsJoinedAsItIs) {
  auto me = telegram_call(kCallSeconds, Json::object(), peer_.base_url() + "/", kToken, "getMe");
  ASSERT_FALSE(me) << "the trailing slash stays, so the path has two";
  EXPECT_EQ(peer_.http().requests().back().path, "//bot" + std::string(kToken) + "/getMe");
}

TEST_F(BotApiTest, TransportFailuresNeverNameTheAddressOrToken) {
  std::string dead;
  {
    peers::TelegramPeer gone;
    dead = gone.base_url();
  }
  auto r = telegram_call(kCallSeconds, Json::object(), dead, kToken, "getMe");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("could not reach Telegram: "));
  EXPECT_THAT(r.error(), Not(HasSubstr(kToken)));
  EXPECT_THAT(r.error(), Not(HasSubstr("127.0.0.1")));
}

TEST_F(BotApiTest, ARequestThatOutlivesItsLimitDidNotAnswerInTime) {
  // getUpdates held for five seconds by the server, with one second allowed.
  Json body = Json::object();
  body["offset"] = 0;
  body["timeout"] = 5;
  auto r = telegram_call(1, body, std::nullopt, kToken, "getUpdates");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Telegram did not answer in time");
}

}  // namespace
}  // namespace tamsolix::notify::telegram
