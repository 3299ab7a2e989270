#include "jobs/ask_ai.h"

#include <gtest/gtest.h>

#include "ai/spend.h"
#include "jobs/ai_world_for_test.h"

namespace tamsolix::jobs {
namespace {

TEST(ParseModelOverride, TakesAWholeNumberAColonAndAModel) {
  using Parsed = std::optional<std::pair<std::int64_t, std::string>>;
  struct Case {
    std::string_view text;
    Parsed parsed;
  } cases[] = {
      {"7: gpt-mini", std::pair<std::int64_t, std::string>(7, "gpt-mini")},
      {" 7 :m ", std::pair<std::int64_t, std::string>(7, "m")},
      {"+7:m", std::pair<std::int64_t, std::string>(7, "m")},
      {"-7:m", std::pair<std::int64_t, std::string>(-7, "m")},
      {"7:vendor/model:free", std::pair<std::int64_t, std::string>(7, "vendor/model:free")},
      {"seven:m", std::nullopt},
      {"7:", std::nullopt},
      {"7:   ", std::nullopt},
      {"7", std::nullopt},
      {":m", std::nullopt},
      {"+-7:m", std::nullopt},
      {"7.0:m", std::nullopt},
      {"99999999999999999999:m", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_model_override(c.text), c.parsed);
  }
}

class AskAi : public AiJobWorld {
 protected:
  RunContext context(std::optional<std::string> model_fast = std::nullopt) {
    RunContext ctx;
    ctx.job_id = "ai-check";
    ctx.data = data_;
    ctx.model_fast = std::move(model_fast);
    return ctx;
  }

  std::string last_model_asked(const peers::AiPeer& peer) {
    auto requests = peer.requests();
    if (requests.empty()) return "<none>";
    return Json::parse(requests.back().body)["model"].get<std::string>();
  }
};

TEST_F(AskAi, UsesTheJobsOwnModelOrElseTheRolesChoice) {
  peers::AiPeer peer;
  auto peer_id = connect_peer(peer);
  auto ctx = context();
  auto none = ask_ai(ctx, ai::AiRole::kFast, std::nullopt, "hi", 16);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), RunError::failed("no AI is chosen yet: pick one under AI"));
  EXPECT_TRUE(peer.requests().empty());

  choose_fast(peer_id, "role-model");
  auto answer = ask_ai(ctx, ai::AiRole::kFast, std::string("Be brief."), "hi", 16);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->completion.text, "ready");
  EXPECT_EQ(last_model_asked(peer), "role-model");
  EXPECT_EQ(text("SELECT job_id || '|' || model || '|' || cost_usd FROM ai_usage"),
            "ai-check|role-model|0.0");

  auto own = context(std::to_string(peer_id) + ": own-model");
  ASSERT_TRUE(ask_ai(own, ai::AiRole::kFast, std::nullopt, "hi", 16));
  EXPECT_EQ(last_model_asked(peer), "own-model");
  // The override is the fast role's only.
  ASSERT_FALSE(ask_ai(own, ai::AiRole::kStrong, std::nullopt, "hi", 16));

  auto malformed = context(std::to_string(peer_id) + ":");
  ASSERT_TRUE(ask_ai(malformed, ai::AiRole::kFast, std::nullopt, "hi", 16));
  EXPECT_EQ(last_model_asked(peer), "role-model");
}

TEST_F(AskAi, TheCapPausesOnlyARemoteProvider) {
  peers::AiPeer peer;
  auto peer_id = connect_peer(peer);
  auto remote_id = connect_remote();
  ASSERT_TRUE(ai::set_monthly_cap(*data_, 5.0));
  exec("INSERT INTO ai_usage(job_id, provider, model, cost_usd) VALUES ('x', 'openai', 'm', 5.0)");

  auto remote = context(std::to_string(remote_id) + ":gpt");
  auto paused = ask_ai(remote, ai::AiRole::kFast, std::nullopt, "hi", 16);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(),
            RunError::paused("Monthly AI cap reached ($5.00 of $5.00). Jobs are paused: raise the "
                             "cap under AI, or they resume on the 1st."));

  auto local = context(std::to_string(peer_id) + ":m");
  EXPECT_TRUE(ask_ai(local, ai::AiRole::kFast, std::nullopt, "hi", 16));
}

TEST_F(AskAi, AProviderFailureFailsWithItsSentence) {
  peers::AiPeer peer;
  choose_fast(connect_peer(peer), "m");
  peer.script(peers::openai_error(401, "Incorrect API key provided"));
  auto ctx = context();
  auto failed = ask_ai(ctx, ai::AiRole::kFast, std::nullopt, "hi", 16);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            RunError::failed("The provider refused the key. Check it was copied in full. "
                             "(Incorrect API key provided)"));

  auto gone = context("424242:m");
  auto missing = ask_ai(gone, ai::AiRole::kFast, std::nullopt, "hi", 16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            RunError::failed("that AI connection no longer exists; pick one under AI"));
}

TEST_F(AskAi, OnlyARefusalOfWhatWasSentHintsAtTheInput) {
  struct Case {
    std::string_view name;
    peers::PeerResponse response;
    bool input_refused;
  } cases[] = {
      {"a content filter's 400",
       peers::openai_error(400, "The response was filtered due to the prompt.",
                           "invalid_request_error", "content_filter"),
       true},
      {"an answer cut at the token limit", peers::openai_completion("m", nullptr, "length"), true},
      {"402 out of credits", peers::openai_error(402, "Insufficient credits"), false},
      {"401", peers::openai_error(401, "Incorrect API key provided"), false},
      {"403", peers::openai_error(403, "Project does not have access"), false},
      {"429", peers::with_retry_after(peers::openai_error(429, "Rate limit reached"), "0"), false},
      {"503", peers::with_retry_after(peers::openai_error(503, "overloaded"), "0"), false},
  };
  peers::AiPeer peer;
  choose_fast(connect_peer(peer), "m");
  auto ctx = context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.respond_with([&](const peers::PeerRequest&) { return c.response; });
    auto failed = ask_ai(ctx, ai::AiRole::kFast, std::nullopt, "hi", 16);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().input_refused, c.input_refused) << failed.error().text;
  }
}

}  // namespace
}  // namespace tamsolix::jobs
