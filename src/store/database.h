#pragma once

// The SQLite database: one connection with the path of its file, a thin RAII
// wrapper for statements, and the migrations that bring a file to the current
// schema. A Database is not locked by itself: every use goes through the one
// mutex in DataState.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tamsolix::store {

// The schema version this program writes and knows.
inline constexpr std::uint32_t kSchemaVersion = 6;

// A prepared statement. Parameters are 1-based, columns 0-based, as in SQLite.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullopt_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds each argument to parameters 1, 2, ... in turn.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row: true when a row is there, false when done.
  Result<bool> step();
  // Runs the statement to its end, ignoring rows.
  Result<void> run();
  // Makes the statement ready to run again with new bindings (a statement
  // prepared once for many rows).
  void reset();

  bool is_null(int column) const;
  // The stored value's own type (SQLite keeps a type per value, not per column).
  bool is_integer(int column) const;
  bool is_text(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  std::optional<double> optional_real(int column) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;
};

class Database {
 public:
  // Takes ownership of an open connection; `path` is none for a database in memory.
  Database(sqlite3* db, std::optional<std::filesystem::path> path);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  sqlite3* handle() const { return db_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Runs one or more statements without parameters.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds the arguments and runs the statement to its end.
  template <class... Args>
  Result<void> run(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return fail(std::move(st).error());
    st->bind_all(args...);
    return st->run();
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;
  // The message of the connection's last failure.
  std::string error_text() const;

 private:
  sqlite3* db_ = nullptr;
  std::optional<std::filesystem::path> path_;
};

// Opens (creating when missing) the file and prepares it; closes it again on failure.
Result<Database> open_database(const std::filesystem::path& path);
// A new private in-memory database with the same schema.
Result<Database> open_memory_database();
// Pragmas and migrations up to kSchemaVersion.
Result<void> prepare_database(Database& db);
// The stored user_version.
Result<std::uint32_t> schema_version(Database& db);

// The SQL expression for "now" as stored timestamps are written.
inline constexpr std::string_view kNowSql = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

}  // namespace tamsolix::store
