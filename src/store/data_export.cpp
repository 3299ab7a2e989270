#include "store/data_export.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "store/busy_wait.h"
#include "util/zip_writer.h"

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

namespace {
constexpr std::string_view kExportNamePrefix = "tamsolix-export-";
}  // namespace

std::string export_stamp(DataState& data) {
  auto db = data.lock_db();
  auto st = db->prepare("SELECT strftime('%Y%m%d-%H%M%S','now','localtime')");
  if (!st) return "export";
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return "export";
  return st->text(0);
}

std::string export_file_name(std::string_view stamp) {
  return std::string(kExportNamePrefix) + std::string(stamp) + ".zip";
}

namespace {

// Older versions kept the connector's access key in the settings. The copy
// must not carry it: delete it with secure_delete on, so that the freed page
// is overwritten instead of keeping the key's bytes. The copy is disposable,
// so it is edited without a journal: a rollback journal beside it would keep
// the deleted page (and so the key) in Downloads if the process were killed
// midway.
Result<void> strip_secrets(const std::filesystem::path& copy) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string error = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close_v2(raw);
    return fail(std::move(error));
  }
  Database db(raw, copy);
  TRY_VOID(db.exec("PRAGMA journal_mode = OFF"));
  TRY_VOID(db.exec("PRAGMA secure_delete = ON"));
  return db.exec("DELETE FROM settings WHERE key = 'mcp.key'");
}

// Copies the database into `tmp` with VACUUM INTO. A data file is copied
// through a read-only connection of its own: a file of a few hundred MB takes
// seconds, and the window and the jobs keep the shared connection meanwhile;
// the copy's read transaction still sees one consistent state. A database in
// memory (the file could not be opened) is small and copied under the lock.
Result<void> copy_database(DataState& data, const std::filesystem::path& tmp) {
  std::optional<std::filesystem::path> file;
  {
    auto db = data.lock_db();
    file = db->path();
    if (!file) return db->run("VACUUM INTO ?1", tmp.string());
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(file->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close_v2(raw);
    return fail(std::move(error));
  }
  Database reader(raw, file);
  install_busy_wait(raw);
  return reader.run("VACUUM INTO ?1", tmp.string());
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(path.string() + ": read failed");
  return bytes;
}

Result<void> write_zip(const std::filesystem::path& zip_path, std::string_view db_bytes) {
  auto now = util::dos_date_time_now();
  // Unpacked, the members keep these modes: the data file is the owner's
  // only, as the archive is.
  const util::ZipMember members[] = {{"tamsolix.db", db_bytes, now, 0600},
                                     {"README.txt", kExportReadme, now, 0600}};
  return util::write_zip_file(zip_path, members);
}

// Removes the staging copy and the rollback journal SQLite may have left
// beside it: a VACUUM INTO that fails midway (a full disk) leaves
// "….db.tmp-journal" in Downloads, holding pages of the copy.
void remove_copy(const std::filesystem::path& tmp) {
  std::error_code ignored;
  std::filesystem::remove(tmp, ignored);
  std::filesystem::remove(tmp.string() + "-journal", ignored);
}

}  // namespace

Result<void> write_export(DataState& data, const std::filesystem::path& zip_path) {
  std::filesystem::path tmp = zip_path;
  tmp.replace_extension("db.tmp");
  // The copy holds every draft and the whole history: it is made private and
  // empty (which VACUUM INTO accepts) before SQLite writes a byte to it.
  auto staging = util::create_staging_file(tmp);
  if (!staging)
    return fail("could not copy the data file: " + tmp.string() + ": " + staging.error());
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_at_end{*staging};

  if (auto copied = copy_database(data, tmp); !copied) {
    remove_copy(tmp);
    return fail("could not copy the data file: " + copied.error());
  }
  auto result = [&]() -> Result<void> {
    TRY_VOID(strip_secrets(tmp));
    TRY(bytes, read_file(tmp));
    remove_copy(tmp);  // gone before the zip is written
    return write_zip(zip_path, bytes);
  }();
  remove_copy(tmp);
  return result;
}

void remove_abandoned_exports(const std::filesystem::path& folder) {
  util::remove_abandoned_staging_files(folder, kExportNamePrefix);
}

Result<Json> export_data(DataState& data, const Result<std::filesystem::path>& folder) {
  if (!folder) return fail(folder.error());
  std::filesystem::path zip_path = *folder / export_file_name(export_stamp(data));
  TRY_VOID(write_export(data, zip_path));
  return Json(zip_path.string());
}

}  // namespace tamsolix::store
