#include "store/settings.h"

namespace tamsolix::store {

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
  TRY(st, db.prepare("SELECT value FROM settings WHERE key = ?1"));
  st.bind(1, key);
  TRY(row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional(st.text(0));
}

Result<void> put_setting(Database& db, std::string_view key, std::string_view value) {
  return db.run(
      "INSERT INTO settings(key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

Result<void> set_setting(DataState& data, std::string_view key, std::string_view value) {
  auto db = data.lock_db();
  return put_setting(*db, key, value);
}

void delete_setting(DataState& data, std::string_view key) {
  auto db = data.lock_db();
  db->run("DELETE FROM settings WHERE key = ?1", key).ok();
}

}  // namespace tamsolix::store
