// libFuzzer target for the connector's JSON-RPC reader: a request body is
// read as one JSON value (nesting limit, UTF-8) and each message of it is
// handled as the endpoint hands it over. Tool calls are left out: they need
// the real approvals hub and job engine, which the connector always has.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/mcp_state.h"
#include "store/data_state.h"
#include "store/database.h"
#include "store/secret_store.h"

namespace {

// Secrets kept in memory: the fuzzer has no keychain.
class MemorySecrets : public tamsolix::store::SecretStore {
 private:
  tamsolix::Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    entries_[std::string(entry)] = std::string(secret);
    return tamsolix::ok();
  }
  tamsolix::Result<std::optional<std::string>> read_secret(std::string_view entry) override {
    auto it = entries_.find(std::string(entry));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  tamsolix::Result<void> remove_secret(std::string_view entry) override {
    entries_.erase(std::string(entry));
    return tamsolix::ok();
  }

  std::map<std::string, std::string> entries_;
};

tamsolix::mcp::McpState& fuzz_state() {
  static auto state = [] {
    auto db = tamsolix::store::open_memory_database();
    auto data = std::make_shared<tamsolix::store::DataState>(
        "/nonexistent", std::make_shared<MemorySecrets>(), std::move(*db),
        std::nullopt);
    return std::make_shared<tamsolix::mcp::McpState>("/nonexistent", data, nullptr, nullptr);
  }();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(bytes), size);
  auto parsed = tamsolix::mcp::parse_request_body(body);
  if (!parsed) return 0;
  auto handle = [](const tamsolix::Json& message) {
    if (message.is_object() && message.value("method", tamsolix::Json()) == "tools/call") return;
    auto outcome = tamsolix::mcp::handle_jsonrpc_message(fuzz_state(), message, "");
    if (outcome.answer) (void)outcome.answer->dump(-1, ' ', false, tamsolix::Json::error_handler_t::replace);
  };
  if (parsed->is_array()) {
    for (const auto& m : *parsed) handle(m);
  } else {
    handle(*parsed);
  }
  return 0;
}
