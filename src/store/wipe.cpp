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
    if (data.secrets().delete_secret(*c.secret_ref)) continue;
    // A keychain that answers late may have removed the entry after the call
    // gave up on it: only an entry still there, or one that cannot be looked
    // up either, is reported as left.
    auto still = data.secrets().get_secret(*c.secret_ref);
    if (still && !*still) continue;
    left.push_back(std::string(keychain_service) + " / " + *c.secret_ref);
  }

  TRY(memory, open_memory_database());
  *db = std::move(memory);
  // From here on a failure leaves the program on the in-memory database until
  // the next start: it carries the start-up error then, as when start-up
  // could not open the file, so that the window says nothing is saved and no
  // job runs into the void.

  std::filesystem::path file = data.data_dir() / "tamsolix.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file.string() + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) continue;
    if (!std::filesystem::remove(p, ec) && ec) {
      std::string error = "could not delete " + p.string() + ": " + ec.message();
      data.set_startup_error(startup_error_text(error));
      return fail(std::move(error));
    }
  }

  auto fresh = open_database(file);
  if (!fresh) {
    data.set_startup_error(startup_error_text(fresh.error()));
    return fail(std::move(fresh).error());
  }
  *db = std::move(*fresh);
  data.clear_startup_error();
  return left;
}

}  // namespace tamsolix::store
