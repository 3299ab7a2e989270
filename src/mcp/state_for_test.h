#pragma once

// A connector state on a real SQLite file in a temporary data folder, with the
// real keychain under a service of the test's own (or any secret store).

#include <memory>

#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "store/data_state.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::mcp::testing {

class ConnectorWorld {
 public:
  ConnectorWorld() : ConnectorWorld(nullptr) {}
  explicit ConnectorWorld(std::shared_ptr<store::SecretStore> secrets) {
    data = secrets ? tamsolix::testing::open_test_data(dir.path(), std::move(secrets))
                   : tamsolix::testing::open_test_data_with_keychain(dir.path());
    state = std::make_shared<McpState>(dir.path(), data, nullptr, nullptr);
  }
  ~ConnectorWorld() { stop_mcp_server(*state); }

  void set(std::string_view key, std::string_view value) {
    (void)store::set_setting(*data, key, value);
  }
  std::optional<std::string> setting(std::string_view key) {
    auto db = data->lock_db();
    auto v = store::get_setting(*db, key);
    return v ? *v : std::nullopt;
  }

  tamsolix::testing::TempDir dir;
  std::shared_ptr<store::DataState> data;
  std::shared_ptr<McpState> state;
};

}  // namespace tamsolix::mcp::testing
