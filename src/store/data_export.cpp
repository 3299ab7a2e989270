#include "store/data_export.h"

#include <sqlite3.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tamsolix::store {

const std::string_view kExportReadme =
    "Tamsolix data export\n"
    "\n"
    "tamsolix.db is a SQLite database with your settings, jobs, runs, approvals,\n"
    "sent messages, AI usage and log. Open it with any SQLite viewer\n"
    "(for example DB Browser for SQLite).\n"
    "\n"
    "Passwords and API keys are NOT included: Tamsolix keeps them in your\n"
    "computer's own keychain, never in this file.\n";

std::string export_stamp(DataState& data) {
  auto db = data.lock_db();
  auto st = db->prepare("SELECT strftime('%Y%m%d-%H%M%S','now','localtime')");
  if (!st) return "export";
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return "export";
  return st->text(0);
}

std::string export_file_name(std::string_view stamp) {
  return "tamsolix-export-" + std::string(stamp) + ".zip";
}

namespace {

// Older versions kept the connector's access key in the settings. The copy
// must not carry it: delete it with secure_delete on, so that the freed page
// is overwritten instead of keeping the key's bytes.
Result<void> strip_secrets(const std::filesystem::path& copy) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string error = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close_v2(raw);
    return fail(std::move(error));
  }
  Database db(raw, copy);
  TRY_VOID(db.exec("PRAGMA secure_delete = ON"));
  return db.exec("DELETE FROM settings WHERE key = 'mcp.key'");
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(path.string() + ": read failed");
  return bytes;
}

std::string zip_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

Result<void> add_entry(zip_t* za, const char* name, std::string_view bytes) {
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (!src) return fail(zip_error_text(za));
  zip_int64_t index = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(src);
    return fail(zip_error_text(za));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    return fail(zip_error_text(za));
  return ok();
}

Result<void> write_zip(const std::filesystem::path& zip_path, std::string_view db_bytes) {
  int code = 0;
  zip_t* za = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  auto added = add_entry(za, "tamsolix.db", db_bytes);
  if (added) added = add_entry(za, "README.txt", kExportReadme);
  if (!added) {
    zip_discard(za);
    return added;
  }
  if (zip_close(za) != 0) {
    std::string text = zip_error_text(za);
    zip_discard(za);
    return fail(std::move(text));
  }
  return ok();
}

}  // namespace

Result<void> write_export(DataState& data, const std::filesystem::path& zip_path) {
  auto db = data.lock_db();
  std::filesystem::path tmp = zip_path;
  tmp.replace_extension("db.tmp");
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);

  if (auto copied = db->run("VACUUM INTO ?1", tmp.string()); !copied) {
    std::filesystem::remove(tmp, ignored);
    return fail("could not copy the data file: " + copied.error());
  }
  auto result = [&]() -> Result<void> {
    TRY_VOID(strip_secrets(tmp));
    TRY(bytes, read_file(tmp));
    return write_zip(zip_path, bytes);
  }();
  std::filesystem::remove(tmp, ignored);
  return result;
}

Result<Json> export_data(DataState& data, const Result<std::filesystem::path>& folder) {
  if (!folder) return fail(folder.error());
  std::filesystem::path zip_path = *folder / export_file_name(export_stamp(data));
  TRY_VOID(write_export(data, zip_path));
  return Json(zip_path.string());
}

}  // namespace tamsolix::store
