#include "store/log.h"

namespace tamsolix::store {

Result<void> write_log(Database& db, std::string_view level, std::string_view source,
                       std::string_view message) {
  return db.run("INSERT INTO log(level, source, message) VALUES (?1, ?2, ?3)", level, source,
                message);
}

void log_line(DataState& data, std::string_view level, std::string_view source,
              std::string_view message) {
  auto db = data.lock_db();
  write_log(*db, level, source, message).ok();
}

}  // namespace tamsolix::store
