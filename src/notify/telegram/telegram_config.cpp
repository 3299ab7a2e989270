/*
 * Converts the Telegram settings of a connection between a config struct and the JSON text in its
 * connections row, and reads or changes that row. Reading is all or nothing: one badly typed field
 * gives a default config. Changes go through a read, modify and write under one database lock, so
 * that a change starts from the stored state. When a bot token is given, the row is first matched
 * to it outside the lock, then checked again inside before anything is written.
 */
#include "notify/telegram/telegram_config.h"

#include <ctime>

#include "notify/telegram/texts.h"
#include "store/connections.h"
#include "util/json_read.h"

namespace tamsolix::notify::telegram {
namespace {

// The unsigned test comes first because is_number_integer is also true for unsigned values.
// 9223372036854775808 is one above INT64_MAX and is refused here, where a plain conversion would
// turn it negative. Fractions such as 5.0 are refused too.
bool fits_i64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= INT64_MAX;
  return v.is_number_integer();
}

// Reads one key into `out`; false when the value has the wrong type.
bool read_text(const Json& obj, const char* key, std::string& out) {
  // A missing key leaves the default in `out` and counts as success; an explicit null fails,
  // unlike in the optional readers.
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_text(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_i64(const Json& obj, const char* key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!fits_i64(*it)) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool read_optional_i64(const Json& obj, const char* key, std::optional<std::int64_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!fits_i64(*it)) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool read_u32(const Json& obj, const char* key, std::uint32_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!fits_i64(*it)) return false;
  std::int64_t v = it->get<std::int64_t>();
  // Checked before the cast, which would turn 4294967296 into 0.
  if (v < 0 || v > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

Result<std::optional<std::string>> stored_config_text(store::Database& db, std::int64_t id) {
  TRY(st, db.prepare("SELECT config_json FROM connections WHERE id = ?1"));
  st.bind(1, id);
  TRY(row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional(st.text(0));
}

// What tells one row apart from another made later under the same id.
struct RowMark {
  // Both fields are compared, so a row with a new secret reference or a new creation time no
  // longer matches an earlier mark.
  std::optional<std::string> secret_ref;
  std::string created_at;
  bool operator==(const RowMark&) const = default;
};

Result<std::optional<RowMark>> row_mark(store::Database& db, std::int64_t id) {
  TRY(st, db.prepare("SELECT secret_ref, created_at FROM connections WHERE id = ?1"));
  st.bind(1, id);
  TRY(row, st.step());
  if (!row) return std::optional<RowMark>();
  return std::optional(RowMark{st.optional_text(0), st.text(1)});
}

// The row as it stood when it was seen holding `token`; none when it is gone
// or holds another token. The keychain is asked without the lock.
Result<std::optional<RowMark>> row_holding(store::DataState& data, std::int64_t id,
                                           const std::string& token) {
  std::optional<RowMark> mark;
  {
    // The inner block releases the lock before the keychain call below; `mark` is declared outside
    // it to outlive the lock.
    auto db = data.lock_db();
    TRY(found, row_mark(*db, id));
    mark = std::move(found);
  }
  if (!mark || !mark->secret_ref) return std::optional<RowMark>();
  TRY(stored, data.secrets().get_secret(*mark->secret_ref));
  if (stored != token) return std::optional<RowMark>();
  // This is the mark read before the keychain call, so it may be stale by now; the caller must
  // compare it again under its own lock.
  return mark;
}

Result<void> write_config(store::Database& db, std::int64_t id, const TelegramConfig& config) {
  return db.run("UPDATE connections SET config_json = ?2 WHERE id = ?1", id,
                write_telegram_config(config));
}

}  // namespace

std::string write_telegram_config(const TelegramConfig& c) {
  Json j = Json::object();
  j["botName"] = c.bot_name;
  // Unset optionals are written as null, which the optional readers take back as unset.
  j["chatId"] = or_null(c.chat_id);
  j["offset"] = c.offset;
  j["pairingCode"] = or_null(c.pairing_code);
  j["pairingUntil"] = or_null(c.pairing_until);
  j["pendingEdit"] = or_null(c.pending_edit);
  j["pairingMisses"] = c.pairing_misses;
  j["pairingNotice"] = or_null(c.pairing_notice);
  j["apiBase"] = or_null(c.api_base);
  return j.dump();
}

TelegramConfig read_telegram_config(std::string_view text) {
  auto parsed = util::parse_json_unique_keys(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& obj = *parsed;
  TelegramConfig c;
  // The chain stops at the first bad field, leaving `c` partly filled, which is why it is dropped
  // below. With "offset": "7", a valid chatId is lost as well.
  bool ok = read_text(obj, "botName", c.bot_name) && read_optional_i64(obj, "chatId", c.chat_id) &&
            read_i64(obj, "offset", c.offset) &&
            read_optional_text(obj, "pairingCode", c.pairing_code) &&
            read_optional_text(obj, "pairingUntil", c.pairing_until) &&
            read_optional_i64(obj, "pendingEdit", c.pending_edit) &&
            read_u32(obj, "pairingMisses", c.pairing_misses) &&
            read_optional_text(obj, "pairingNotice", c.pairing_notice) &&
            read_optional_text(obj, "apiBase", c.api_base);
  return ok ? c : TelegramConfig{};
}

Result<std::optional<TelegramSettings>> read_telegram_settings(store::DataState& data) {
  TRY(newest, store::newest_connection(data, "telegram"));
  if (!newest) return std::optional<TelegramSettings>();
  TelegramSettings settings{read_telegram_config(newest->config_json), newest->id, {}};
  TRY(token, store::read_connection_secret(data, newest->id));
  // No connection is an empty result, but a connection without its token is an error.
  if (!token) return fail(std::string(texts::kTokenMissing));
  settings.token = std::move(*token);
  return std::optional(std::move(settings));
}

Result<void> save_telegram_config(store::DataState& data, std::int64_t connection_id,
                                  const TelegramConfig& config) {
  // Replaces the whole text without reading it first, so an outdated `config` overwrites newer
  // fields. For changing single fields, update_telegram_config starts from the stored row.
  auto db = data.lock_db();
  return write_config(*db, connection_id, config);
}

// Returns the config as written, or none, with nothing written, when the row is gone or does not
// hold `bot_token`. Without a token, the holder check is skipped.
Result<std::optional<TelegramConfig>> update_telegram_config(
    store::DataState& data, std::int64_t connection_id,
    const std::function<void(TelegramConfig&)>& change,
    const std::optional<std::string>& bot_token) {
  std::optional<RowMark> holder;
  if (bot_token) {
    TRY(seen, row_holding(data, connection_id, *bot_token));
    if (!seen) return std::optional<TelegramConfig>();
    holder = std::move(seen);
  }
  auto db = data.lock_db();
  if (holder) {
    // Set up again while the keychain was asked: another bot's row now.
    TRY(now, row_mark(*db, connection_id));
    // A deleted row gives an empty `now`, which also differs from `holder`.
    if (now != holder) return std::optional<TelegramConfig>();
  }
  TRY(text, stored_config_text(*db, connection_id));
  if (!text) return std::optional<TelegramConfig>();
  TelegramConfig config = read_telegram_config(*text);
  // Runs with the lock held, so `change` should be brief. Unreadable stored text reaches it as a
  // default config.
  change(config);
  TRY_VOID(write_config(*db, connection_id, config));
  return std::optional(std::move(config));
}

bool pairing_open(const TelegramConfig& config, std::chrono::system_clock::time_point now) {
  if (!config.pairing_until) return false;
  auto until = parse_rfc3339(*config.pairing_until);
  // The end is exclusive: at exactly `until`, pairing is closed. A missing or unparsable time also
  // counts as closed.
  return until && *until > now;
}

}  // namespace tamsolix::notify::telegram
