#pragma once

// AI connections. A connection of kind "ai" keeps an AiConfig as its
// config_json and its API key in the keychain. Before any call it is resolved
// against the preset table into an AiProvider, the one value the completion
// call, the model list, the connection test and the job engine's ask_ai work
// with.
//
// `local`: the two presets for model servers on this computer are local as
// the preset table says; "custom" is local when the parsed host of its
// address is this computer (net/local_address.h: "localhost" or "127.0.0.1").
// A key is never sent in the clear: an http:// address that is not on this
// computer is refused when a key is given, while keyless model servers
// elsewhere on the network keep working.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/presets.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::ai {

inline constexpr std::chrono::seconds kRemoteTimeout{60};
inline constexpr std::chrono::seconds kLocalTimeout{180};

// The config_json of an "ai" connection: {"preset", "baseUrl"}, both required
// when read. "baseUrl" is what the owner typed, trimmed; "" means the
// preset's own address. Never holds the key.
struct AiConfig {
  std::string preset;
  std::string base_url;
};

Result<AiConfig> read_ai_config(std::string_view config_json);
std::string write_ai_config(const AiConfig& config);

// A resolved connection, owned by its caller for one operation; never stored.
struct AiProvider {
  std::string provider;                // the preset id
  std::string base_url;                // the address to call, without trailing "/"
  std::optional<std::string> api_key;  // none when the connection has no secret
  std::chrono::milliseconds timeout;   // of one HTTP request: 180 s local, else 60 s
  Wire wire = Wire::kOpenAi;
  bool local = false;  // on this computer: no cap, cost 0
};

// Pure: the provider for a config and its key, or the owner's text
// ("unknown provider '...'", "this connection has no address", "this provider
// needs an API key", or the refusal of a key over an unencrypted address).
Result<AiProvider> resolve_ai_provider(const AiConfig& config,
                                       const std::optional<std::string>& key);

// Reads the connection list (taking the database lock only inside it) and the
// keychain, then resolves. An id that is not an "ai" connection gives
// "that AI connection no longer exists; pick one under AI".
// REQUIRES: the database lock is not held by the caller.
Result<AiProvider> load_ai_connection(store::DataState& data, std::int64_t id);

// The same checks from the connection's row alone, never asking the keychain:
// a row that names a keychain entry counts as having its key. For a choice
// that only points at the connection (a role), made on the window's thread.
// REQUIRES: the database lock is not held by the caller.
Result<void> check_ai_connection(store::DataState& data, std::int64_t id);

// Validates by resolving (nothing stored on failure), then adds the connection
// with the key, trimmed, in its keychain entry. An empty key counts as none.
// Gives the new connection id.
Result<std::int64_t> add_ai_connection(store::DataState& data, std::string_view preset,
                                       std::string_view name, std::string_view base_url,
                                       const std::optional<std::string>& api_key);

}  // namespace tamsolix::ai
