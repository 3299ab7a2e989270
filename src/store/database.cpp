#include "store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "store/busy_wait.h"
#include "store/migrations.h"

namespace tamsolix::store {

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_error_(std::move(other.bind_error_)) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    bind_error_ = std::move(other.bind_error_);
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {

// Keeps the first bind failure; step() reports it instead of running.
void note_bind(int rc, sqlite3* db, std::string& error) {
  if (rc != SQLITE_OK && error.empty()) error = sqlite3_errmsg(db);
}

}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value), db_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value), db_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      db_, bind_error_);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, index), db_, bind_error_);
  return *this;
}

Result<bool> Statement::step() {
  if (!bind_error_.empty()) return fail(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(std::string(sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
  while (true) {
    TRY(row, step());
    if (!row) return ok();
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.clear();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

bool Statement::is_integer(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

bool Statement::is_text(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

Database::Database(sqlite3* db, std::optional<std::filesystem::path> path)
    : db_(db), path_(std::move(path)) {}

Database::Database(Database&& other) noexcept : db_(other.db_), path_(std::move(other.path_)) {
  other.db_ = nullptr;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = other.db_;
    path_ = std::move(other.path_);
    other.db_ = nullptr;
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

Result<void> Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok();
  std::string error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_text());
  }
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

namespace {

// The data file holds mail drafts and history: the owner's only. SQLite makes
// a new file 0644 and gives its -wal and -shm files the mode of the database
// file, so the file is made 0600 before SQLite opens it, and files an older
// version left readable are tightened.
void keep_to_owner(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);  // a failure here is SQLite's to report
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file.string() + suffix;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::chmod(p.c_str(), st.st_mode & 0700);
    }
  }
}

// A file this process may only read would accept the start and then refuse
// every change, a run's own record included: it is refused like a file that
// cannot be opened.
Result<void> require_writable(sqlite3* handle) {
  if (sqlite3_db_readonly(handle, "main") == 1) return fail(sqlite3_errstr(SQLITE_READONLY));
  return ok();
}

// How long the start-up check may read. A file small enough to be checked in
// full gets every page looked at; a larger one as much as fits, which takes
// in the schema and the first tables in file order.
constexpr std::chrono::milliseconds kIntegrityBudget{300};

int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >
         *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

// The first line quick_check gives: "ok", or the first damage it found.
Result<std::string> quick_check_verdict(Database& db) {
  TRY(st, db.prepare("PRAGMA quick_check(1)"));
  TRY(row, st.step());
  return row ? st.text(0) : std::string("ok");
}

// A damaged page answers some reads and fails others later, mid-run. It is
// found here once, at the start, and refused like a file that cannot be
// opened. A check cut short by the time budget counts as passed.
Result<void> check_integrity(Database& db) {
  auto deadline = std::chrono::steady_clock::now() + kIntegrityBudget;
  sqlite3_progress_handler(db.handle(), 1000, past_deadline, &deadline);
  auto verdict = quick_check_verdict(db);
  bool cut_short = !verdict && sqlite3_errcode(db.handle()) == SQLITE_INTERRUPT;
  sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  if (cut_short) return ok();
  if (!verdict) return fail(std::move(verdict).error());
  if (*verdict != "ok") return fail(sqlite3_errstr(SQLITE_CORRUPT));
  return ok();
}

Result<void> check_and_prepare(Database& db) {
  if (db.path()) {
    TRY_VOID(require_writable(db.handle()));
    sqlite3_busy_timeout(db.handle(), 5000);
    TRY_VOID(check_integrity(db));
  }
  return prepare_database(db);
}

Result<Database> open_with(const std::string& name, std::optional<std::filesystem::path> path) {
  if (path) keep_to_owner(*path);
  std::error_code ignored;
  bool had_wal = path && std::filesystem::exists(path->string() + "-wal", ignored);
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    return fail(std::move(error));
  }
  Database db(handle, std::move(path));
  if (auto accepted = check_and_prepare(db); !accepted) {
    // A refused file must reach the owner's recovery tools as it was found:
    // closing would fold a -wal it came with into it and delete the -wal and
    // -shm. One that came without keeps none (closing removes what reading
    // it made).
    if (had_wal) sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return fail(std::move(accepted).error());
  }
  if (db.path()) install_busy_wait(handle);
  return db;
}

// Indexes that speed up reads without changing what the file holds: made when
// missing at every open, so they need no schema version of their own, and a
// file opened by an older program stays valid (it simply keeps them).
Result<void> ensure_read_indexes(Database& db) {
  // A reminder's stage state is read per invoice and stage, by job and stage
  // key, with the time its item was sent.
  TRY_VOID(db.exec("CREATE INDEX IF NOT EXISTS approvals_stage ON approvals(job_id, stage_key)"));
  return db.exec("CREATE INDEX IF NOT EXISTS sent_approval ON sent(approval_id)");
}

Result<void> apply_step(Database& db, std::size_t n, std::string_view sql) {
  TRY_VOID(db.exec("BEGIN DEFERRED"));
  auto done = db.exec(sql);
  if (done) done = db.exec("PRAGMA user_version = " + std::to_string(n));
  if (done) done = db.exec("COMMIT");
  if (!done) {
    db.exec("ROLLBACK").ok();
    return done;
  }
  return ok();
}

}  // namespace

Result<Database> open_database(const std::filesystem::path& path) {
  return open_with(path.string(), path);
}

Result<Database> open_memory_database() { return open_with(":memory:", std::nullopt); }

Result<void> prepare_database(Database& db) {
  sqlite3_busy_timeout(db.handle(), 5000);
  // The version is read before anything is set: a file from a newer program is
  // refused untouched, and switching it to write-ahead logging would already
  // rewrite its header.
  TRY(version, schema_version(db));
  if (version > kSchemaVersion) {
    return fail("data file is schema " + std::to_string(version) + ", this version knows up to " +
                std::to_string(kSchemaVersion) + "; update Tamsolix");
  }
  if (db.path()) TRY_VOID(db.exec("PRAGMA journal_mode = WAL"));
  TRY_VOID(db.exec("PRAGMA foreign_keys = ON"));
  const auto& steps = migration_steps();
  for (std::size_t n = version + 1; n <= kSchemaVersion; ++n) {
    TRY_VOID(apply_step(db, n, steps[n - 1]));
  }
  return ensure_read_indexes(db);
}

Result<std::uint32_t> schema_version(Database& db) {
  TRY(st, db.prepare("PRAGMA user_version"));
  TRY(row, st.step());
  std::int64_t v = row ? st.int64(0) : 0;
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    return fail("schema version " + std::to_string(v) + " is out of range");
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace tamsolix::store
