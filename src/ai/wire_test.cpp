/*
 * Checks the requests built for both dialects and the reading of their answers, using literal JSON
 * in place of a server. The request tests build a provider with a small helper and inspect the
 * address, headers and body. The answer tests are tables of AnswerCase rows: each body goes
 * through a reader, and check compares the result with the expected error or the expected fields.
 * The requests in the answer tests name the model "asked", so that name in a result shows the
 * fallback at work.
 */
#include "ai/wire.h"

#include <gtest/gtest.h>

namespace tamsolix::ai {
namespace {

// The default key makes the usual case short. Pass std::nullopt for a provider without a key; an
// empty string is a key that is present but empty, and the two give different headers.
AiProvider provider(std::string name, Wire wire, std::optional<std::string> key = "sk-1") {
  AiProvider p;
  p.provider = std::move(name);
  p.base_url = "https://api.example.com/v1";
  p.api_key = std::move(key);
  p.timeout = std::chrono::seconds(60);
  p.wire = wire;
  return p;
}

// Compares names exactly, including case, and returns the first match. An absent header gives
// std::nullopt, which differs from a header with an empty value.
std::optional<std::string> header(const net::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The two providers share a wire but differ in the name of the token limit and in the "usage"
// request, so both are checked for what they send and for what they leave out.
TEST(OpenAiRequest, ShapePerProvider) {
  auto request = build_completion_request("gpt-x", std::string("Be brief."), "Hello", 16);
  WireRequest w = openai_request(provider("openai", Wire::kOpenAi), request);
  EXPECT_EQ(w.url, "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(header(w.headers, "Authorization"), "Bearer sk-1");
  EXPECT_EQ(w.body["messages"], Json::parse(R"([{"role":"system","content":"Be brief."},
                                                 {"role":"user","content":"Hello"}])"));
  EXPECT_EQ(w.body["model"], "gpt-x");
  EXPECT_EQ(w.body["max_completion_tokens"], 16);
  // Absence is tested with contains, because operator[] on a mutable object inserts a null member
  // for a missing key.
  EXPECT_FALSE(w.body.contains("max_tokens"));
  EXPECT_FALSE(w.body.contains("usage"));

  WireRequest r = openai_request(provider("openrouter", Wire::kOpenAi),
                                 build_completion_request("m", std::nullopt, "Hi", 16));
  EXPECT_EQ(r.body["max_tokens"], 16);
  EXPECT_FALSE(r.body.contains("max_completion_tokens"));
  EXPECT_EQ(r.body["usage"], Json::parse(R"({"include":true})"));
  EXPECT_EQ(r.body["messages"], Json::parse(R"([{"role":"user","content":"Hi"}])"));
}

// No key means no header at all, whereas an empty key still sends the bare scheme.
TEST(OpenAiRequest, KeyHeaderOnlyWithAKey) {
  auto request = build_completion_request("m", std::nullopt, "Hi", 16);
  EXPECT_EQ(header(openai_request(provider("ollama", Wire::kOpenAi, std::nullopt), request).headers,
                   "Authorization"),
            std::nullopt);
  EXPECT_EQ(header(openai_request(provider("custom", Wire::kOpenAi, ""), request).headers,
                   "Authorization"),
            "Bearer ");
}

// The raised limit depends on provider and model together. With 16 tokens asked for, the matching
// rows expect 16 + 2048 = 2064. A "models/" prefix is ignored even when repeated, gemini-2.5 keeps
// its 16, and so does the same Gemini 3 model when reached through openrouter.
TEST(MaxTokens, GeminiThreeGetsRoomToThink) {
  struct Case {
    std::string_view name;
    std::string provider, model;
    std::uint64_t want;
  } cases[] = {
      {"gemini-3 behind models/", "gemini", "models/gemini-3-pro-preview", 2064},
      {"twice models/", "gemini", "models/models/gemini-3-flash", 2064},
      {"exactly gemini-3", "gemini", "gemini-3", 2064},
      {"gemini-2.5", "gemini", "gemini-2.5-flash", 16},
      {"same model on openrouter", "openrouter", "models/gemini-3-pro-preview", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = build_completion_request(c.model, std::nullopt, "p", 16);
    EXPECT_EQ(max_tokens_to_send(c.provider, request), c.want);
    // The body is checked too, so that the builder cannot bypass max_tokens_to_send and send the
    // plain request value.
    EXPECT_EQ(openai_request(provider(c.provider, Wire::kOpenAi), request).body["max_tokens"],
              c.want);
  }
}

TEST(AnthropicRequest, Shape) {
  auto request = build_completion_request("claude-x", std::string("Be brief."), "Hello", 300);
  WireRequest w = anthropic_request(provider("anthropic", Wire::kAnthropic), request);
  EXPECT_EQ(w.url, "https://api.example.com/v1/messages");
  EXPECT_EQ(header(w.headers, "anthropic-version"), "2023-06-01");
  EXPECT_EQ(header(w.headers, "x-api-key"), "sk-1");
  EXPECT_EQ(header(w.headers, "Authorization"), std::nullopt);
  EXPECT_EQ(w.body["model"], "claude-x");
  EXPECT_EQ(w.body["max_tokens"], 300);
  EXPECT_EQ(w.body["system"], "Be brief.");
  EXPECT_EQ(w.body["messages"], Json::parse(R"([{"role":"user","content":"Hello"}])"));

  // Without a key and a system prompt both fields vanish, but the version header has to stay.
  WireRequest bare = anthropic_request(provider("anthropic", Wire::kAnthropic, std::nullopt),
                                       build_completion_request("m", std::nullopt, "Hi", 16));
  EXPECT_FALSE(bare.body.contains("system"));
  EXPECT_EQ(header(bare.headers, "x-api-key"), std::nullopt);
  EXPECT_EQ(header(bare.headers, "anthropic-version"), "2023-06-01");
}

// One row of an answer table. A row with an error text needs nothing after it; a success row
// passes "" there and then lists the fields in declaration order.
struct AnswerCase {
  std::string_view name;
  std::string body;
  // Failure (unreadable) when not empty:
  std::string error;
  // Success:
  std::string text = {};
  std::string model = {};
  // Rows that leave these out expect zero counts and no cost, which is also what unusable values
  // in the answer must give.
  std::uint64_t in = 0, out = 0;
  std::optional<double> cost = {};
};

// A fatal assertion leaves only this function, so a failing row does not stop the rows after it.
// The trace adds the row's name to the failure message.
void check(const AnswerCase& c, const Result<Completion, AiError>& got) {
  SCOPED_TRACE(c.name);
  if (!c.error.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, AiErrorKind::kUnreadable);
    EXPECT_EQ(got.error().detail, c.error);
    return;
  }
  // Has to be fatal, since the lines below dereference the result.
  ASSERT_TRUE(got) << ai_error_text(got.error());
  EXPECT_EQ(got->text, c.text);
  EXPECT_EQ(got->model, c.model);
  EXPECT_EQ(got->in_tokens, c.in);
  EXPECT_EQ(got->out_tokens, c.out);
  EXPECT_EQ(got->reported_cost_usd, c.cost);
}

// The "odd token counts" row holds a negative count, a fractional number and a cost given as a
// string; all three are dropped without failing the answer. The "full" row shows that whitespace
// around the text is kept.
TEST(OpenAiAnswer, Reading) {
  auto request = build_completion_request("asked", std::nullopt, "p", 16);
  AnswerCase cases[] = {
      {"full", R"({"model":"answered","choices":[{"message":{"content":"  ready\n"}}],
                   "usage":{"prompt_tokens":10,"completion_tokens":2,"cost":0.0125}})",
       "", "  ready\n", "answered", 10, 2, 0.0125},
      {"integer cost", R"({"choices":[{"message":{"content":"x"}}],"usage":{"cost":1}})", "", "x",
       "asked", 0, 0, 1.0},
      {"no usage, no model", R"({"choices":[{"message":{"content":"x"}}]})", "", "x", "asked"},
      {"odd token counts",
       R"({"choices":[{"message":{"content":"x"}}],
           "usage":{"prompt_tokens":-4,"completion_tokens":2.0,"cost":"0.1"}})",
       "", "x", "asked"},
      {"null content", R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})",
       "the model returned no text (finish_reason: length)"},
      {"blank content, no reason", R"({"choices":[{"message":{"content":" \n "}}]})",
       "the model returned no text (finish_reason: unknown)"},
      {"no choices", R"({"choices":[]})", "no choices in the answer"},
      {"not JSON", "<html>", "not JSON: "},
  };
  for (const auto& c : cases) {
    auto got = read_openai_answer(c.body, request);
    // The rest of this message is the JSON library's own wording, so only its beginning is
    // compared and check, which wants the whole text, is skipped.
    if (c.error == "not JSON: ") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().detail.starts_with("not JSON: parse error at line 1"))
          << got.error().detail;
      continue;
    }
    check(c, got);
  }
}

// An empty list and a missing list fail differently: with [] the reader finds no text and reports
// the stop reason, while an absent "content" or one that is a plain string is reported as no
// content.
TEST(AnthropicAnswer, Reading) {
  auto request = build_completion_request("asked", std::nullopt, "p", 16);
  AnswerCase cases[] = {
      {"thinking then text",
       R"({"model":"claude-answered","content":[
             {"type":"thinking","thinking":"hmm","signature":"s"},
             {"type":"text","text":"ready"}],
           "usage":{"input_tokens":20,"output_tokens":4}})",
       "", "ready", "claude-answered", 20, 4},
      {"text blocks joined",
       R"({"content":[{"type":"text","text":"re"},{"type":"tool_use","id":"t"},
                      {"type":"text","text":"ady"}]})",
       "", "ready", "asked"},
      {"only thinking",
       R"({"content":[{"type":"thinking","thinking":"hmm"}],"stop_reason":"max_tokens"})",
       "the model returned no text (stop_reason: max_tokens)"},
      {"empty content", R"({"content":[]})", "the model returned no text (stop_reason: unknown)"},
      {"no content", R"({"type":"message"})", "no content in the answer"},
      {"content not a list", R"({"content":"ready"})", "no content in the answer"},
  };
  for (const auto& c : cases) check(c, read_anthropic_answer(c.body, request));
}

}  // namespace
}  // namespace tamsolix::ai
