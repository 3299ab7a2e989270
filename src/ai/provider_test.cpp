/*
 * Checks how a preset id, a typed address and an optional key become a provider that can be
 * called, and what a connection leaves in the database and the keychain. The first tests work on
 * plain values: the preset table, then resolve_ai_provider over a table of cases. The
 * AiConnections tests go through storage: add writes a connection, store::load_connections shows
 * the raw row, and load resolves it again. Refusals are compared by their full text, so a reworded
 * message has to be changed here too.
 */
#include "ai/provider.h"

#include <gtest/gtest.h>

#include "ai/ai_test_world.h"
#include "ai/presets.h"
#include "store/connections.h"

namespace tamsolix::ai {
namespace {

using std::chrono::seconds;

// The order matters twice: the ids are compared as a list, and the last checks pick presets by
// index. A preset that is added or moved has to be followed in both places.
TEST(AiPresets, SevenInTheWindowsOrder) {
  Json presets = presets_json();
  ASSERT_EQ(presets.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"gemini", "openai", "anthropic", "openrouter", "ollama",
                                           "lmstudio", "custom"}));
  for (const auto& p : presets) {
    SCOPED_TRACE(p["id"].get<std::string>());
    // The names are collected in iteration order and compared as a list, so this also pins the
    // order in which the JSON holds its fields. A container that sorts its keys would put baseUrl
    // first and fail.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "wire", "baseUrl", "needsKey", "local",
                                              "keyUrl"}));
    bool anthropic = p["id"] == "anthropic";
    EXPECT_EQ(p["wire"], anthropic ? "anthropic" : "openai");
    // Keyless means that no key is demanded, not that one is refused: custom takes a key in the
    // cases further down.
    bool keyless = p["id"] == "ollama" || p["id"] == "lmstudio" || p["id"] == "custom";
    EXPECT_EQ(p["needsKey"], !keyless);
    EXPECT_EQ(p["keyUrl"].is_null(), keyless);
    std::string base = p["baseUrl"];
    EXPECT_FALSE(base.ends_with("/"));
    // A preset that needs a key has to start with https, or the rule against sending keys in the
    // clear would refuse the preset's own address.
    if (!keyless) {
      EXPECT_TRUE(base.starts_with("https://")) << base;
    }
  }
  EXPECT_EQ(presets[6]["baseUrl"], "");
  EXPECT_EQ(presets[6]["local"], false);
  EXPECT_EQ(presets[4]["baseUrl"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(presets[5]["baseUrl"], "http://127.0.0.1:1234/v1");
  EXPECT_EQ(presets[0]["label"], "Google Gemini (free key)");
}

TEST(ResolveAiProvider, AddressKeyAndPlace) {
  // config holds the preset id and the typed address. A row that expects an error ends after
  // want_error and leaves the other fields at their defaults; a row that resolves gives an empty
  // want_error to get to want_base and want_local.
  struct Case {
    std::string_view name;
    AiConfig config;
    std::optional<std::string> key;
    std::string want_error;  // empty: resolves
    std::string want_base = {};
    bool want_local = false;
  } cases[] = {
      {"ollama default", {"ollama", ""}, {}, "", "http://127.0.0.1:11434/v1", true},
      {"lmstudio default", {"lmstudio", "  "}, {}, "", "http://127.0.0.1:1234/v1", true},
      {"custom on localhost, blanks and two slashes",
       {"custom", "  http://localhost:8080/v1//  "},
       {},
       "",
       "http://localhost:8080/v1",
       true},
      {"custom elsewhere",
       {"custom", "https://models.example.com/v1"},
       {},
       "",
       "https://models.example.com/v1",
       false},
      // This computer is exactly "localhost" or "127.0.0.1", the one rule of
      // the program (the ntfy server check uses it too).
      {"custom on the IPv6 loopback is not local",
       {"custom", "http://[::1]:8080/v1"},
       {},
       "",
       "http://[::1]:8080/v1",
       false},
      {"custom elsewhere in 127/8 is not local",
       {"custom", "http://127.8.9.10:8080/v1"},
       {},
       "",
       "http://127.8.9.10:8080/v1",
       false},
      {"custom on 127.0.0.1",
       {"custom", "http://127.0.0.1:8080/v1"},
       {},
       "",
       "http://127.0.0.1:8080/v1",
       true},
      {"Unicode blanks around the address",
       {"custom", "\u00a0http://localhost:8080/v1\u3000"},
       {},
       "",
       "http://localhost:8080/v1",
       true},
      {"custom LOCALHOST in capitals",
       {"custom", "http://LOCALHOST:8080"},
       {},
       "",
       "http://LOCALHOST:8080",
       true},
      // "On this computer" is the parsed host, never a piece of the text.
      {"look-alike host name",
       {"custom", "http://localhost.example.com/v1"},
       {},
       "",
       "http://localhost.example.com/v1",
       false},
      {"look-alike address prefix",
       {"custom", "http://127.0.0.1.example.com/v1"},
       {},
       "",
       "http://127.0.0.1.example.com/v1",
       false},
      {"user info before the host",
       {"custom", "http://127.0.0.1@example.com/v1"},
       {},
       "",
       "http://127.0.0.1@example.com/v1",
       false},
      {"loopback only in the query",
       {"custom", "https://example.com/v1?u=://localhost"},
       {},
       "",
       "https://example.com/v1?u=://localhost",
       false},
      // The presets for servers on this computer are local as the table says.
      {"local preset pointed at another machine",
       {"ollama", "http://192.168.1.20:11434/v1"},
       {},
       "",
       "http://192.168.1.20:11434/v1",
       true},
      {"remote preset pointed at a proxy on this computer",
       {"gemini", "http://127.0.0.1:9000/v1beta/openai"},
       "k",
       "",
       "http://127.0.0.1:9000/v1beta/openai",
       false},
      {"typed address overrides the preset's",
       {"gemini", "https://proxy.example.com/g/"},
       "k",
       "",
       "https://proxy.example.com/g",
       false},
      {"unknown preset", {"Gemini", ""}, "k", "unknown provider 'Gemini'"},
      {"custom without address", {"custom", " "}, {}, "this connection has no address"},
      {"key needed", {"openai", ""}, {}, "this provider needs an API key"},
      {"empty key for a key preset", {"anthropic", ""}, "", "this provider needs an API key"},
      // A key never travels unencrypted to another machine.
      {"key over http elsewhere",
       {"openai", "http://api.example.com/v1"},
       "sk-1",
       std::string(
           "an API key is only sent over an encrypted connection: use an address that starts "
           "with https://, or leave the key out for a model server that needs none")},
      {"key to a keyless server on the network",
       {"custom", "http://192.168.1.20:8000/v1"},
       "sk-1",
       "an API key is only sent over an encrypted connection: use an address that "
       "starts with https://, or leave the key out for a model server that needs none"},
      {"key to an address without a scheme",
       {"custom", "api.example.com/v1"},
       "sk-1",
       "an API key is only sent over an encrypted connection: use an address that starts with "
       "https://, or leave the key out for a model server that needs none"},
      {"keyless server on the network",
       {"custom", "http://192.168.1.20:8000/v1"},
       {},
       "",
       "http://192.168.1.20:8000/v1",
       false},
      {"key over http to the IPv6 loopback",
       {"custom", "http://[::1]:8000/v1"},
       "sk-1",
       "an API key is only sent over an encrypted connection: use an address that starts with "
       "https://, or leave the key out for a model server that needs none"},
      {"key over http to this computer",
       {"custom", "http://127.0.0.1:8000/v1"},
       "sk-1",
       "",
       "http://127.0.0.1:8000/v1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = resolve_ai_provider(c.config, c.key);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->provider, c.config.preset);
    // Outer blanks and closing slashes are gone here, while the rest keeps its spelling: LOCALHOST
    // stays in capitals.
    EXPECT_EQ(p->base_url, c.want_base);
    EXPECT_EQ(p->local, c.want_local);
    EXPECT_EQ(p->timeout, c.want_local ? seconds(180) : seconds(60));
    EXPECT_EQ(p->api_key, c.key);
    // A fixed value works because no row that resolves uses the anthropic preset; its one row
    // expects an error. The next test covers that wire.
    EXPECT_EQ(p->wire, Wire::kOpenAi);
  }
}

TEST(ResolveAiProvider, AnthropicSpeaksItsOwnWire) {
  auto p = resolve_ai_provider({"anthropic", ""}, std::string("k"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->wire, Wire::kAnthropic);
  EXPECT_EQ(p->base_url, "https://api.anthropic.com/v1");
}

// Adds nothing to AiWorld, which supplies data_, add and load; the subclass gives these tests a
// suite name of their own.
class AiConnections : public AiWorld {};

// Follows a keyless connection from add through the row to load. The row keeps the address empty,
// as typed; the preset's own address is filled in on loading, so a change to the preset table
// reaches connections already stored.
TEST_F(AiConnections, OllamaWithoutKeyLoadsAsLocal) {
  std::int64_t id = add("ollama", "");
  AiProvider p = load(id);
  EXPECT_EQ(p.base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(p.api_key, std::nullopt);
  EXPECT_TRUE(p.local);
  EXPECT_EQ(p.timeout, seconds(180));
  auto all = store::load_connections(*data_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].kind, "ai");
  EXPECT_EQ((*all)[0].config_json, R"({"preset":"ollama","baseUrl":""})");
  EXPECT_EQ((*all)[0].secret_ref, std::nullopt);
}

TEST_F(AiConnections, KeyLandsTrimmedInTheKeychainAndNeverInTheRow) {
  // A key or address pasted from a web page can bring no-break and
  // ideographic spaces along; they go like any other white space.
  std::int64_t id =
      add("openai", "\u00a0https://api.example.com/v1/ ", std::string("\u3000 sk-secret\u00a0\n"));
  auto all = store::load_connections(*data_);
  ASSERT_TRUE(all);
  // Cleaning happens in two steps: the outer blanks go before the row is written, the closing
  // slash when the connection is resolved. Hence /v1/ in the row and /v1 in the loaded provider.
  EXPECT_EQ((*all)[0].config_json,
            R"({"preset":"openai","baseUrl":"https://api.example.com/v1/"})");
  // The row holds the name under which the key is kept, not the key. The name is built from the
  // row's id, so id 1 gives connection-1.
  EXPECT_EQ((*all)[0].secret_ref, "connection-" + std::to_string(id));
  EXPECT_EQ(*data_->secrets().get_secret("connection-" + std::to_string(id)),
            std::optional<std::string>("sk-secret"));
  AiProvider p = load(id);
  EXPECT_EQ(p.api_key, "sk-secret");
  EXPECT_EQ(p.base_url, "https://api.example.com/v1");
  EXPECT_FALSE(p.local);
}

TEST_F(AiConnections, CustomKeepsTheTypedAddressWithItsSlashes) {
  std::int64_t id = add("custom", "  http://localhost:8080/v1//  ");
  auto all = store::load_connections(*data_);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].config_json, R"({"preset":"custom","baseUrl":"http://localhost:8080/v1//"})");
  AiProvider p = load(id);
  EXPECT_EQ(p.base_url, "http://localhost:8080/v1");
  EXPECT_TRUE(p.local);
}

// Runs the refused additions against one database and looks at the rows once at the end, so a row
// left behind by any case fails the test. A key of three blanks is refused like a missing one.
TEST_F(AiConnections, RefusalsStoreNothing) {
  // connection_name comes last with a default, so that just the case about names has to set it.
  // That case passes the length 7 (Open, the NUL, AI); built from the bare literal, the string
  // would end at the NUL and hold nothing to refuse.
  struct Case {
    std::string_view name;
    std::string preset, base;
    std::optional<std::string> key;
    std::string want;
    std::string connection_name = "n";
  } cases[] = {
      {"blank key", "openai", "", "   ", "this provider needs an API key"},
      {"a line break inside the address",
       "custom",
       "http://localhost:8080/v1\r\nX-Extra: 1",
       {},
       "the server address may not contain a line break or other control character"},
      {"a NUL in the name", "openai", "", "sk-1",
       "The connection name may not contain a line break or other control character.",
       std::string("Open\0AI", 7)},
      {"custom without address", "custom", "", {}, "this connection has no address"},
      {"unknown preset", "mistral", "", "k", "unknown provider 'mistral'"},
      {"key in the clear", "custom", "http://10.0.0.5:8000/v1", "sk-1",
       "an API key is only sent over an encrypted connection: use an address that starts with "
       "https://, or leave the key out for a model server that needs none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = add_ai_connection(*data_, c.preset, c.connection_name, c.base, c.key);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.want);
  }
  auto all = store::load_connections(*data_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(AiConnections, LoadFailures) {
  auto mail = store::add_connection(*data_, "mail", "Mailbox", "{}", std::nullopt);
  ASSERT_TRUE(mail) << mail.error();
  // store::add_connection writes the row without the checks of add_ai_connection, which is how a
  // preset outside the table, or a config without baseUrl, gets in here.
  auto stale = store::add_connection(*data_, "ai", "Old", R"({"preset":"mistral","baseUrl":""})",
                                     std::nullopt);
  ASSERT_TRUE(stale) << stale.error();
  // A missing baseUrl is an error, unlike an empty one, which stands for the preset's own address.
  auto broken =
      store::add_connection(*data_, "ai", "Broken", R"({"preset":"openai"})", std::nullopt);
  ASSERT_TRUE(broken) << broken.error();
  // The connection is added whole and its secret is then deleted separately, so the row remains
  // while the keychain has nothing under its name. Loading reports that with the same text as a
  // key that was not given.
  std::int64_t keyed = add("openai", "", std::string("sk-1"));
  ASSERT_TRUE(data_->secrets().delete_secret("connection-" + std::to_string(keyed)));

  struct Case {
    std::string_view name;
    std::int64_t id;
    std::string want;
  } cases[] = {
      {"a mail connection", *mail, "that AI connection no longer exists; pick one under AI"},
      {"no such id", 999, "that AI connection no longer exists; pick one under AI"},
      {"preset gone from the table", *stale, "unknown provider 'mistral'"},
      {"config without baseUrl", *broken, "missing field `baseUrl`"},
      {"key gone from the keychain", keyed, "this provider needs an API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = load_ai_connection(*data_, c.id);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.want);
  }
}

}  // namespace
}  // namespace tamsolix::ai
