#include "store/wipe.h"

#include <cstring>

#include "store/connections.h"

namespace tamsolix::store {

Result<std::vector<std::string>> wipe_data(DataState& data, std::string_view keychain_service) {
  auto db = data.lock_db();
  std::vector<std::string> left;
  TRY(connections, select_connections(*db));
  for (const auto& c : connections) {
    if (!c.secret_ref) continue;
    if (!data.secrets().delete_secret(*c.secret_ref)) {
      left.push_back(std::string(keychain_service) + " / " + *c.secret_ref);
    }
  }

  TRY(memory, open_memory_database());
  *db = std::move(memory);

  std::filesystem::path file = data.data_dir() / "tamsolix.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file.string() + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    if (!std::filesystem::remove(p, ec) && ec) {
      return fail("could not delete " + p.string() + ": " + ec.message());
    }
  }

  TRY(fresh, open_database(file));
  *db = std::move(fresh);
  data.clear_startup_error();
  return left;
}

}  // namespace tamsolix::store
