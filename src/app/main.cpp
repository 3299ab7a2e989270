// Start-up: opens and migrates the database in the data folder and prints
// its data status.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "store/data_state.h"
#include "store/data_status.h"

namespace {

std::filesystem::path data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : ".") / ".local" / "share";
  }
  return base / "com.ostrelvane.tamsolix";
}

}  // namespace

int main() {
  using namespace tamsolix;
  auto dir = data_folder();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::optional<std::string> startup_error;
  auto db = store::open_database(dir / "tamsolix.db");
  if (!db) {
    startup_error = store::startup_error_text(db.error());
    db = store::open_memory_database();
    if (!db) {
      std::fprintf(stderr, "in-memory SQLite: %s\n", db.error().c_str());
      return 101;
    }
  }
  auto data = store::new_data_state(dir, std::move(*db), startup_error);
  auto status = store::data_status(*data);
  if (!status) {
    std::cerr << status.error() << "\n";
    return 1;
  }
  std::cout << status->dump(2) << "\n";
  return 0;
}
