#include "store/connections.h"

#include "store/settings.h"
#include "util/json_read.h"

namespace tamsolix::store {

Json connection_json(const Connection& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["kind"] = c.kind;
  j["name"] = c.name;
  j["configJson"] = c.config_json;
  j["secretRef"] = or_null(c.secret_ref);
  j["createdAt"] = c.created_at;
  return j;
}

std::string connection_entry(std::int64_t id) { return "connection-" + std::to_string(id); }

Result<std::vector<Connection>> select_connections(Database& db) {
  TRY(st, db.prepare("SELECT id, kind, name, config_json, secret_ref, created_at FROM connections "
                     "ORDER BY id"));
  std::vector<Connection> out;
  while (true) {
    TRY(row, st.step());
    if (!row) break;
    out.push_back(
        {st.int64(0), st.text(1), st.text(2), st.text(3), st.optional_text(4), st.text(5)});
  }
  return out;
}

Result<std::optional<std::string>> delete_connection_row(Database& db, std::int64_t id) {
  std::optional<std::string> ref;
  {
    TRY(st, db.prepare("SELECT secret_ref FROM connections WHERE id = ?1"));
    st.bind(1, id);
    TRY(row, st.step());
    if (row) ref = st.optional_text(0);
  }
  TRY_VOID(db.run("DELETE FROM connections WHERE id = ?1", id));
  return ref;
}

Result<void> set_secret_ref(Database& db, std::int64_t id, std::string_view entry) {
  return db.run("UPDATE connections SET secret_ref = ?2 WHERE id = ?1", id, entry);
}

Result<std::vector<Connection>> load_connections(DataState& data) {
  auto db = data.lock_db();
  return select_connections(*db);
}

Result<std::optional<Connection>> newest_connection(DataState& data, std::string_view kind) {
  TRY(all, load_connections(data));
  std::optional<Connection> newest;
  for (auto& c : all) {
    if (c.kind == kind && (!newest || c.id > newest->id)) newest = std::move(c);
  }
  return newest;
}

Result<std::optional<std::string>> read_connection_secret(DataState& data, std::int64_t id) {
  TRY(all, load_connections(data));
  for (const auto& c : all) {
    if (c.id != id) continue;
    if (!c.secret_ref) return std::optional<std::string>();
    return data.secrets().get_secret(*c.secret_ref);
  }
  return std::optional<std::string>();
}

Result<std::int64_t> add_connection(DataState& data, std::string_view kind, std::string_view name,
                                    std::string_view config_json,
                                    const std::optional<std::string>& secret) {
  // A NUL would cut the name wherever it is read as a C string; a line break
  // would split the line it is shown on.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return fail(std::string(kNameControl));
  }
  // The whole text must be one JSON value; it is stored as given, not rewritten.
  if (auto parsed = util::parse_json(config_json); !parsed)
    return fail("config is not JSON: " + parsed.error());

  std::int64_t id = 0;
  {
    auto db = data.lock_db();
    // Delete everything has read the entries it removes: a secret stored now
    // would outlive it.
    if (db.wiping()) return fail(std::string(kDeletingEverything));
    TRY_VOID(db->run("INSERT INTO connections(kind, name, config_json) VALUES (?1, ?2, ?3)", kind,
                     name, config_json));
    id = db->last_insert_rowid();
  }
  if (!secret || secret->empty()) return id;

  // The keychain is written without the lock (it may stall for seconds); the
  // row points at its entry only once the secret is there.
  std::string entry = connection_entry(id);
  if (auto stored = data.secrets().set_secret(entry, *secret); !stored) {
    auto db = data.lock_db();
    delete_connection_row(*db, id).ok();
    return fail(std::move(stored).error());
  }
  std::string problem;
  {
    auto db = data.lock_db();
    if (db.wiping()) {
      problem = kDeletingEverything;
    } else if (auto recorded = set_secret_ref(*db, id, entry); !recorded) {
      problem = std::move(recorded).error();
    } else if (db->changes() == 1) {
      return id;
    } else {
      // The row went meanwhile: delete everything replaced the file.
      problem = kDeletingEverything;
    }
    delete_connection_row(*db, id).ok();
  }
  // A secret that no row points to could never be found or removed again.
  data.secrets().delete_secret(entry).ok();
  return fail(std::move(problem));
}

Result<void> remove_secret_entry(SecretStore& secrets, std::string_view entry) {
  auto removed = secrets.delete_secret(entry);
  if (removed) return ok();
  auto still = secrets.get_secret(entry);
  if (still && !*still) return ok();
  return removed;
}

Result<std::vector<std::string>> entries_left(Database& db) {
  TRY(value, get_setting(db, kEntriesLeftSetting));
  std::vector<std::string> names;
  if (!value) return names;
  Json list = Json::parse(*value, nullptr, false);
  if (!list.is_array()) return names;
  for (const auto& n : list) {
    if (n.is_string()) names.push_back(n.get<std::string>());
  }
  return names;
}

std::string secret_left_text(std::string_view entry, std::string_view failure) {
  return "The connection is removed, but the keychain did not remove its secret, which stays "
         "there as " +
         std::string(kKeychainService) + " / " + std::string(entry) +
         ". Delete everything removes it. (" + std::string(failure) + ")";
}

namespace {

// Whether the stored role choice points at connection `id`. A value that does
// not read as {"connectionId": integer, "model": string} counts as absent.
bool role_points_at(const std::string& value, std::int64_t id) {
  Json choice = Json::parse(value, nullptr, false);
  if (!choice.is_object()) return false;
  auto cid = choice.find("connectionId");
  auto model = choice.find("model");
  if (cid == choice.end() || model == choice.end()) return false;
  if (!cid->is_number_integer() || !model->is_string()) return false;
  if (cid->is_number_unsigned() && cid->get<std::uint64_t>() > INT64_MAX) return false;
  return cid->get<std::int64_t>() == id;
}

// No row names the entry any more: its name is kept where delete everything
// looks, since a keychain that stalls now may not be searchable then either.
void note_entry_left(DataState& data, const std::string& entry) {
  auto db = data.lock_db();
  auto names = entries_left(*db);
  if (!names) return;
  Json list = Json::array();
  for (const auto& n : *names) {
    if (n != entry) list.push_back(n);
  }
  list.push_back(entry);
  put_setting(*db, kEntriesLeftSetting, list.dump()).ok();
}

}  // namespace

Result<void> remove_connection(DataState& data, std::int64_t id) {
  std::optional<std::string> ref;
  {
    auto db = data.lock_db();
    TRY(removed, delete_connection_row(*db, id));
    ref = std::move(removed);
  }
  for (std::string_view key : {"ai.role.fast", "ai.role.strong"}) {
    std::optional<std::string> value;
    {
      auto db = data.lock_db();
      TRY(v, get_setting(*db, key));
      value = std::move(v);
    }
    if (value && role_points_at(*value, id)) {
      auto db = data.lock_db();
      TRY_VOID(db->run("DELETE FROM settings WHERE key = ?1", key));
    }
  }
  if (!ref) return ok();
  auto removed = remove_secret_entry(data.secrets(), *ref);
  if (removed) return ok();
  note_entry_left(data, *ref);
  return fail(secret_left_text(*ref, removed.error()));
}

Result<Json> list_connections(DataState& data) {
  TRY(all, load_connections(data));
  Json out = Json::array();
  for (const auto& c : all) out.push_back(connection_json(c));
  return out;
}

Result<Json> delete_connection(DataState& data, std::int64_t id) {
  TRY_VOID(remove_connection(data, id));
  return Json(nullptr);
}

}  // namespace tamsolix::store
