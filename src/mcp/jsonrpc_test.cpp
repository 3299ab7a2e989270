#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mcp/state_for_test.h"
#include "mcp/texts.h"

namespace tamsolix::mcp {
namespace {

using testing::ConnectorWorld;

std::string answer_of(McpState& state, std::string_view message_text) {
  auto outcome = handle_jsonrpc_message(state, Json::parse(message_text), "");
  return outcome.answer ? outcome.answer->dump() : "(none)";
}

TEST(JsonRpcMessages, AnswersByTheMessagesShape) {
  ConnectorWorld world;
  struct Case {
    std::string_view name, message, answer;
  } cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"ping without id", R"({"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"ping with id null", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"text id", R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {"id 0 is an id", R"({"id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
      {"object id kept as it is", R"({"id":{"z":1,"k":2},"method":"ping"})",
       R"({"id":{"z":1,"k":2},"jsonrpc":"2.0","result":{}})"},
      {"jsonrpc 1.0 is not checked", R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
       R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "(none)"},
      {"notification with id", R"({"id":5,"method":"notifications/initialized"})", "(none)"},
      {"id without method", R"({"id":7})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
      {"numeric method", R"({"id":7,"method":12})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
      {"empty object", R"({})", "(none)"},
      {"numeric method without id", R"({"method":12})", "(none)"},
      {"unknown method", R"({"id":2,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
      {"methods compare with case", R"({"id":2,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":2,"jsonrpc":"2.0"})"},
      {"unknown method without id", R"({"method":"resources/list"})", "(none)"},
      {"a number", "12", "(none)"},
      {"a text", R"("ping")", "(none)"},
      {"tools/call of an unlisted tool", R"({"id":5,"method":"tools/call","params":{"name":"approve"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: approve"},"id":5,"jsonrpc":"2.0"})"},
      {"tools/call without a name", R"({"id":6,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":6,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_of(*world.state, c.message), c.answer);
  }
}

TEST(JsonRpcInitialize, NegotiatesTheVersionAndRecordsTheClient) {
  ConnectorWorld world;
  std::string long_name(70, 'x');
  long_name.replace(0, 2, "\xc3\xa9");  // a two-byte character counts once
  struct Case {
    std::string_view name;
    std::string params;
    std::string_view version;
    std::string client;
  } cases[] = {
      {"known older version", R"({"protocolVersion":"2025-03-26","clientInfo":{"name":"Claude"}})",
       "2025-03-26", "Claude"},
      {"oldest version", R"({"protocolVersion":"2024-11-05"})", "2024-11-05", "An AI assistant"},
      {"unknown version", R"({"protocolVersion":"2024-10-07","clientInfo":{"name":7}})", "2025-06-18",
       "An AI assistant"},
      {"numeric version", R"({"protocolVersion":20250618,"clientInfo":{"name":""}})", "2025-06-18", ""},
      {"no params", "null", "2025-06-18", "An AI assistant"},
      {"params not an object", "[1]", "2025-06-18", "An AI assistant"},
      {"long name", R"({"clientInfo":{"name":")" + long_name + R"("}})", "2025-06-18",
       "\xc3\xa9" + std::string(59, 'x')},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json message = {{"id", 1}, {"method", "initialize"}};
    message["params"] = Json::parse(c.params);
    auto outcome = handle_jsonrpc_message(*world.state, message, "");
    ASSERT_TRUE(outcome.answer && outcome.new_session_id);
    EXPECT_TRUE(std::regex_match(*outcome.new_session_id, std::regex("[0-9a-f]{32}")));
    ids.insert(*outcome.new_session_id);
    const Json& result = (*outcome.answer)["result"];
    EXPECT_EQ(result["protocolVersion"], c.version);
    EXPECT_EQ(world.state->session_client(*outcome.new_session_id), c.client);
  }
  EXPECT_EQ(ids.size(), std::size(cases));
}

TEST(JsonRpcInitialize, AnswerIsTheFixedHandshake) {
  ConnectorWorld world;
  auto outcome = handle_jsonrpc_message(*world.state, Json::parse(R"({"method":"initialize"})"), "");
  ASSERT_TRUE(outcome.answer);
  std::string expected = R"({"id":null,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
                         std::string(texts::kInstructions) +
                         R"(","protocolVersion":"2025-06-18","serverInfo":{"name":"tamsolix","title":"Tamsolix","version":"0.1.0"}}})";
  EXPECT_EQ(outcome.answer->dump(), expected);
  EXPECT_TRUE(outcome.new_session_id);
}

TEST(JsonRpcSessions, TheFiftyFirstHandshakeEmptiesTheMap) {
  ConnectorWorld world;
  Json init = Json::parse(R"({"id":1,"method":"initialize"})");
  for (int i = 0; i < 50; ++i) (void)handle_jsonrpc_message(*world.state, init, "");
  EXPECT_EQ(world.state->session_count(), 50u);
  auto last = handle_jsonrpc_message(*world.state, init, "");
  EXPECT_EQ(world.state->session_count(), 1u);
  EXPECT_TRUE(world.state->session_client(*last.new_session_id));
}

TEST(JsonRpcBody, ReadsOneJsonValueWithinTheNestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string_view name;
    std::string body;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"lone brace", "{", false},
      {"two values", "{} {}", false},
      {"white space around", " \n{}\t ", true},
      {"128 levels", nested(128), true},
      {"129 levels", nested(129), false},
      {"brackets inside a text do not count", "[\"" + std::string(500, '[') + "\"]", true},
      {"escaped quote inside a text", R"(["\"[[[[", 1])", true},
      {"invalid UTF-8 in a text", "\"\xff\"", false},
      {"a million brackets", std::string(1000000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_request_body(c.body).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace tamsolix::mcp
