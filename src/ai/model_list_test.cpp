/*
 * Checks the model list at two levels: id extraction on a literal JSON array, and
 * list_connection_models against a scripted HTTP peer. A typical peer test adds a connection
 * pointing at peer_, scripts the answer, makes the call, then compares the names returned and the
 * requests the peer logged.
 */
#include "ai/model_list.h"

#include <gtest/gtest.h>

#include "ai/ai_test_world.h"

namespace tamsolix::ai {
namespace {

using peers::AiPeer;
using Names = std::vector<std::string>;

TEST(ModelIds, TakesIdStringsOfObjects) {
  // Covers a doubled prefix, a numeric id, a bare string, an object without an id and a plain id;
  // only the first and last elements yield names.
  Json data = Json::parse(R"([{"id":"models/models/a"},{"id":5},"b",{"name":"c"},{"id":"d"}])");
  EXPECT_EQ(model_ids(data), (Names{"a", "d"}));
  EXPECT_EQ(anthropic_model_ids(data), (Names{"models/models/a", "d"}));
}

class ModelList : public AiWorld {
 protected:
  AiPeer peer_;
};

TEST_F(ModelList, OpenAiCompatibleNamesSortedOnceWithoutPrefix) {
  std::int64_t id = add("gemini", peer_.base_url(), std::string("gk"));
  // The input is out of order and repeats one name, so the expected pair shows stripping, sorting
  // and merging in a single answer.
  peer_.script(peers::openai_models(
      {"models/gemini-2.5-flash", "models/gemini-2.0-pro", "models/gemini-2.5-flash"}));
  auto names = list_connection_models(*data_, id);
  ASSERT_TRUE(names) << ai_error_text(names.error());
  EXPECT_EQ(*names, (Names{"gemini-2.0-pro", "gemini-2.5-flash"}));
  auto log = peer_.requests();
  // This has to be an ASSERT: log[0] below would read past the end of an empty log.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/v1/models");
  EXPECT_EQ(log[0].header("authorization"), "Bearer gk");
  EXPECT_EQ(log[0].header("user-agent"), "Tamsolix/0.1.0");
}

TEST_F(ModelList, AnthropicNamesInTheProvidersOrder) {
  std::int64_t id = add("anthropic", peer_.base_url(), std::string("ak"));
  // Unsorted and repeated names show that this wire neither reorders nor merges, unlike the
  // OpenAI-compatible one.
  peer_.script(peers::anthropic_models({"claude-b", "claude-a", "claude-b"}));
  auto names = list_connection_models(*data_, id);
  ASSERT_TRUE(names) << ai_error_text(names.error());
  EXPECT_EQ(*names, (Names{"claude-b", "claude-a", "claude-b"}));
  auto log = peer_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/models?limit=100");
  EXPECT_EQ(log[0].header("x-api-key"), "ak");
  EXPECT_EQ(log[0].header("anthropic-version"), "2023-06-01");
}

TEST_F(ModelList, DefaultListsOfTheStandIn) {
  // Added without a key, and no answer is scripted, so the names expected below are the peer's own
  // default list.
  std::int64_t local = add("custom", peer_.base_url());
  auto names = list_connection_models(*data_, local);
  ASSERT_TRUE(names) << ai_error_text(names.error());
  EXPECT_EQ(*names, (Names{"alpha-model", "beta-model"}));
  // Without a key the header must be absent altogether, not sent with an empty value.
  EXPECT_EQ(peer_.requests()[0].header("authorization"), std::nullopt);
}

TEST_F(ModelList, AnswersAndFailures) {
  std::int64_t id = add("openai", peer_.base_url(), std::string("k"));
  struct Case {
    std::string_view name;
    peers::PeerResponse answer;
    // Set when the call must succeed, even with an empty list; nullopt means it must fail with the
    // text in sentence.
    std::optional<Names> names;
    std::string sentence = {};
  } cases[] = {
      {"no data member", peers::PeerResponse::json(200, R"({"object":"list"})"), Names{}},
      {"data not a list", peers::PeerResponse::json(200, R"({"data":{"id":"x"}})"), Names{}},
      {"not JSON", peers::plain_answer(200, "nope"), std::nullopt,
       "The provider sent an answer Tamsolix could not read: parse error at line 1, column 2: "
       "syntax error while parsing value - invalid literal; last read: 'no'"},
      {"401", peers::openai_error(401, "Incorrect API key provided."), std::nullopt,
       "The provider refused the key. Check it was copied in full. (Incorrect API key "
       "provided.)"},
      {"429 is not retried here", peers::openai_error(429, "slow down", "requests"), std::nullopt,
       "The provider is limiting requests right now; try again later. (slow down)"},
      {"503 is not retried here", peers::openai_error(503, "busy", "server_error"), std::nullopt,
       "The provider had a problem (HTTP 503); try again later. (busy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's log, so the count of one below covers this call alone.
    peer_.clear_requests();
    peer_.script(c.answer);
    auto got = list_connection_models(*data_, id);
    EXPECT_EQ(peer_.requests().size(), 1u);
    if (c.names) {
      // A failed ASSERT leaves the whole test, so later cases are skipped; a failed EXPECT lets
      // the loop go on.
      ASSERT_TRUE(got) << ai_error_text(got.error());
      EXPECT_EQ(*got, *c.names);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(ai_error_text(got.error()), c.sentence);
    }
  }
}

TEST_F(ModelList, DeletedConnection) {
  // This test adds no connection, so the id matches no row. The empty request log shows that the
  // failure comes before any network call.
  auto got = list_connection_models(*data_, 42);
  ASSERT_FALSE(got);
  EXPECT_EQ(ai_error_text(got.error()), "that AI connection no longer exists; pick one under AI");
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tamsolix::ai
