#include "store/settings.h"

#include <string>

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

namespace {

// The connection's secure_delete setting (0 off, 1 on, 2 fast); builds of
// SQLite differ in what they start with.
std::int64_t secure_delete_mode(Database& db) {
  auto st = db.prepare("PRAGMA secure_delete");
  if (!st) return 0;
  auto row = st->step();
  return row && *row ? st->int64(0) : 0;
}

}  // namespace

void delete_secret_setting(DataState& data, std::string_view key) {
  auto db = data.lock_db();
  // secure_delete overwrites the deleted row in its page, for this statement
  // only. The checkpoint then writes that page over the old one in the file
  // and empties the log, whose earlier frames still hold the page as it was
  // written with the secret.
  std::int64_t mode = secure_delete_mode(*db);
  db->exec("PRAGMA secure_delete = ON").ok();
  db->run("DELETE FROM settings WHERE key = ?1", key).ok();
  db->exec("PRAGMA secure_delete = " + std::to_string(mode)).ok();
  db->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok();
}

}  // namespace tamsolix::store
