// libFuzzer target for the connector's JSON-RPC reader: a request body is
// read as one JSON value (nesting limit, UTF-8) and each message of it is
// handled as the endpoint hands it over. Links tamsolix_lib and
// tamsolix_peers (for the in-memory secret store).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/mcp_state.h"
#include "store/data_state.h"
#include "store/database.h"
#include "support/test_support.h"

namespace {

tamsolix::mcp::McpState& fuzz_state() {
  static auto state = [] {
    auto db = tamsolix::store::open_memory_database();
    auto data = std::make_shared<tamsolix::store::DataState>(
        "/nonexistent", std::make_shared<tamsolix::testing::MemorySecretStore>(), std::move(*db),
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
