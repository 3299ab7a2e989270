/*
 * Tests how data files are opened, migrated and refused, using real SQLite files in temporary
 * folders and, where no file is needed, a database in memory. The usual path is to put a file into
 * a chosen state, close it, call open_database on it, then read the outcome through prepared
 * statements or compare the bytes. make_file_at and run_on_file set up that state through plain
 * sqlite3_open, because open_database would migrate the file first. The Schema tests spell out the
 * tables, columns and indexes in full, so a new migration step has to be mirrored there. The
 * read-only case needs a second process, which starts this same test program again as a child.
 */
#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store/migrations.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Builds a file at `version` the way an older program left it: the steps up
// to that version, each committed.
void make_file_at(const std::filesystem::path& path, std::uint32_t version) {
  // The Database below takes ownership of this handle and closes it on return, so the caller's
  // next open finds no other connection. A failed ASSERT here leaves only this helper: the calling
  // test is marked as failed but carries on.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Database db(raw, path);
  // Step n sits at index n - 1: version 2 runs indexes 0 and 1, and version 0 runs none. The
  // second bound keeps the index inside the steps this program knows.
  for (std::uint32_t n = 1; n <= version && n <= kSchemaVersion; ++n) {
    ASSERT_TRUE(db.exec(migration_steps()[n - 1]));
  }
  // Written last, and by hand, because the steps are run directly here; in the program apply_step
  // sets the number in the same transaction as its step.
  ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version)));
}

// Runs `sql` on the file as it is, without migrating it.
void run_on_file(const std::filesystem::path& path, const char* sql) {
  // An open failure is not checked here; it shows up as a failed exec below.
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  Database db(raw, path);
  ASSERT_TRUE(db.exec(sql));
}

std::vector<std::string> column_names(Database& db, const std::string& table) {
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st->bind(1, table);
  std::vector<std::string> out;
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

TEST(Migrations, BringEachStartingVersionToTheCurrentOne) {
  struct Case {
    std::string_view name;
    std::int64_t start;  // -1: no file yet
  } cases[] = {
      {"new file", -1}, {"version 0", 0}, {"version 2", 2}, {"version 4", 4}, {"version 5", 5},
      {"version 6", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that none opens the file the case before it migrated.
    TempDir dir;
    auto path = dir / "tamsolix.db";
    // With -1 nothing is made, so open_database has to create the file itself. Starting at 4, it
    // runs steps 5 and 6; starting at 6, its loop begins at 7 and runs none.
    if (c.start >= 0) make_file_at(path, static_cast<std::uint32_t>(c.start));
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(*schema_version(*db), 6u);
    EXPECT_EQ(column_names(*db, "approvals").back(), "handover_at");
    EXPECT_EQ(column_names(*db, "jobs").back(), "enabled_at");
    EXPECT_FALSE(column_names(*db, "invoices").empty());
    EXPECT_FALSE(column_names(*db, "sent_copies").empty());
  }
}

TEST(Migrations, VersionTwoGetsOnlyTheStepsAfterIt) {
  TempDir dir;
  auto path = dir / "tamsolix.db";
  make_file_at(path, 2);
  // A row that step 1 or 2 run again would wipe, or fail on.
  run_on_file(path, "INSERT INTO settings VALUES ('keep', 'me')");
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare("SELECT value FROM settings WHERE key = 'keep'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "me");
  // The same 17 columns that the `approvals` entry in MatchesTheStoredDefinition lists: a step
  // skipped on the way from 2 to 6, or run twice, would show here or as a failed open.
  EXPECT_EQ(column_names(*db, "approvals").size(), 17u);
}

TEST(Migrations, AnItemAnEarlierVersionLeftSendingCountsAsHandedOver) {
  // Version 5 did not note when a message began to go out: such an item may
  // have reached its recipient, and the next start must not say otherwise.
  TempDir dir;
  auto path = dir / "tamsolix.db";
  make_file_at(path, 5);
  // One row for each status that matters: 'sending' must gain a handover_at from the last step,
  // while 'pending' and 'sent' must not.
  run_on_file(path,
              "INSERT INTO jobs(id) VALUES ('j');"
              "INSERT INTO approvals(id, job_id, kind, status) VALUES "
              "(1, 'j', 'email', 'sending'), (2, 'j', 'email', 'pending'), (3, 'j', 'email', "
              "'sent')");
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare("SELECT id FROM approvals WHERE handover_at IS NOT NULL");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 1);
  // The second step() has to find no row; without it the test would also pass if every row had
  // been marked.
  EXPECT_FALSE(*st->step());
}

TEST(Migrations, NewerFileIsRefusedAndLeftByteForByte) {
  TempDir dir;
  auto path = dir / "tamsolix.db";
  make_file_at(path, 5);
  run_on_file(path, "PRAGMA user_version = 7");
  // Read after both helpers have closed their connections, so these are the file's final bytes.
  // The helpers leave it in SQLite's default rollback-journal mode: a switch to write-ahead
  // logging made before the version check would change the header and fail the comparison below.
  // Only content is compared, since keep_to_owner may still tighten the file's mode.
  std::string before = read_bytes(path);
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "data file is schema 7, this version knows up to 6; update Tamsolix");
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(Migrations, GarbageIsNotADatabase) {
  TempDir dir;
  auto path = dir / "tamsolix.db";
  // The stream is a temporary, closed at the end of this statement, so all 4096 bytes are on disk
  // before the open. SQLite does not read the header while opening; the error comes from the
  // integrity check, the first thing to read the file.
  std::ofstream(path) << std::string(4096, 'x');
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
}

TEST(Migrations, FailingStepLeavesEarlierStepsCommitted) {
  TempDir dir;
  auto path = dir / "tamsolix.db";
  make_file_at(path, 3);
  {
    // Step 4 creates `invoices`; a table of that name already there fails it.
    sqlite3* raw = nullptr;
    // A plain connection again, in its own block so that it is closed before open_database runs.
    sqlite3_open(path.c_str(), &raw);
    Database db(raw, path);
    ASSERT_TRUE(db.exec("CREATE TABLE invoices (x)"));
  }
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "table invoices already exists");
  // Looked at through a plain connection, since open_database would try step 4 again and fail the
  // same way. The version is still 3 because apply_step raises it inside the transaction that it
  // rolls back.
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  Database check(raw, path);
  EXPECT_EQ(*schema_version(check), 3u);
}

TEST(Schema, MatchesTheStoredDefinition) {
  TempDir dir;
  auto db = open_database(dir / "tamsolix.db");
  ASSERT_TRUE(db) << db.error();
  // table -> "name type notnull default pk" for each column, in order.
  std::map<std::string, std::vector<std::string>> want = {
      {"settings", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
      {"connections",
       {"id INTEGER 0 - 1", "kind TEXT 1 - 0", "name TEXT 1 - 0", "config_json TEXT 1 '{}' 0",
        "secret_ref TEXT 0 - 0", "created_at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0"}},
      {"jobs",
       {"id TEXT 0 - 1", "enabled INTEGER 1 0 0", "schedule_json TEXT 1 '{}' 0",
        "trust TEXT 1 'ask' 0", "model_fast TEXT 0 - 0", "model_strong TEXT 0 - 0",
        "last_run_at TEXT 0 - 0", "state_json TEXT 1 '{}' 0", "enabled_at TEXT 0 - 0"}},
      {"runs",
       {"id INTEGER 0 - 1", "job_id TEXT 1 - 0",
        "started_at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0", "finished_at TEXT 0 - 0",
        "status TEXT 1 'running' 0", "summary TEXT 0 - 0", "error TEXT 0 - 0",
        "dry_run INTEGER 1 0 0"}},
      {"items",
       {"id INTEGER 0 - 1", "run_id INTEGER 1 - 0", "kind TEXT 1 - 0", "ref TEXT 0 - 0",
        "data_json TEXT 1 '{}' 0"}},
      {"approvals",
       {"id INTEGER 0 - 1", "job_id TEXT 1 - 0", "run_id INTEGER 0 - 0", "kind TEXT 1 - 0",
        "to_addr TEXT 0 - 0", "subject TEXT 0 - 0", "body TEXT 0 - 0", "meta_json TEXT 1 '{}' 0",
        "status TEXT 1 'pending' 0", "created_at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0",
        "decided_at TEXT 0 - 0", "decided_via TEXT 0 - 0", "dry_run INTEGER 1 0 0",
        "error TEXT 0 - 0", "stage_key TEXT 0 - 0", "notified_json TEXT 1 '{}' 0",
        "handover_at TEXT 0 - 0"}},
      {"sent",
       {"id INTEGER 0 - 1", "approval_id INTEGER 0 - 0", "job_id TEXT 1 - 0", "to_addr TEXT 1 - 0",
        "message_id TEXT 0 - 0", "stage_key TEXT 0 - 0",
        "sent_at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0"}},
      {"ai_usage",
       {"id INTEGER 0 - 1", "job_id TEXT 0 - 0", "provider TEXT 1 - 0", "model TEXT 1 - 0",
        "in_tokens INTEGER 1 0 0", "out_tokens INTEGER 1 0 0", "cost_usd REAL 0 - 0",
        "at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0"}},
      {"log",
       {"at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0", "level TEXT 1 - 0", "source TEXT 1 - 0",
        "message TEXT 1 - 0"}},
      {"invoices",
       {"id INTEGER 0 - 1", "source TEXT 1 - 0", "number TEXT 1 - 0", "customer_name TEXT 0 - 0",
        "email TEXT 0 - 0", "amount_minor INTEGER 1 - 0", "currency TEXT 1 - 0",
        "due_date TEXT 0 - 0", "paid INTEGER 1 0 0",
        "updated_at TEXT 1 strftime('%Y-%m-%dT%H:%M:%fZ','now') 0"}},
      {"sent_copies",
       {"id INTEGER 0 - 1", "approval_id INTEGER 1 - 0", "connection_id INTEGER 1 - 0",
        "message_id TEXT 1 - 0", "message TEXT 1 - 0"}},
  };
  for (const auto& [table, columns] : want) {
    SCOPED_TRACE(table);
    // Each row becomes one string in the form of the list above. An `id` that is the primary key,
    // without NOT NULL or a default, reads "id INTEGER 0 - 1"; the '-' stands in for a missing
    // default, which would otherwise read as empty text.
    auto st = db->prepare(
        "SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk "
        "FROM pragma_table_info(?1) ORDER BY cid");
    st->bind(1, table);
    std::vector<std::string> got;
    while (*st->step()) {
      // Only an outer pair of brackets is cut: "(strftime('...','now'))" becomes
      // "strftime('...','now')", whose own closing bracket stays because the text no longer begins
      // with one. Defaults such as 'ask' keep their quotes.
      std::string d = st->text(3);
      // SQLite keeps a parenthesised default as written.
      if (d.starts_with("(") && d.ends_with(")")) d = d.substr(1, d.size() - 2);
      got.push_back(st->text(0) + " " + st->text(1) + " " + st->text(2) + " " + d + " " +
                    st->text(4));
    }
    // Compared as ordered lists, so a column in another position fails as well as a missing one.
    EXPECT_EQ(got, columns);
  }

  // The loop above sees only the tables it names; this count is what catches an extra one. Tables
  // SQLite keeps for itself are left out.
  auto st = db->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), 11);

  // Indexes: name -> definition as stored.
  std::map<std::string, std::string> indexes = {
      {"runs_job", "CREATE INDEX runs_job ON runs(job_id, started_at)"},
      {"items_run", "CREATE INDEX items_run ON items(run_id)"},
      {"approvals_status", "CREATE INDEX approvals_status ON approvals(status, created_at)"},
      {"approvals_job", "CREATE INDEX approvals_job ON approvals(job_id, status)"},
      {"approvals_stage", "CREATE INDEX approvals_stage ON approvals(job_id, stage_key)"},
      {"sent_once",
       "CREATE UNIQUE INDEX sent_once ON sent(job_id, stage_key) WHERE stage_key IS NOT NULL"},
      {"sent_to", "CREATE INDEX sent_to ON sent(job_id, to_addr)"},
      {"sent_approval", "CREATE INDEX sent_approval ON sent(approval_id)"},
      {"ai_usage_at", "CREATE INDEX ai_usage_at ON ai_usage(at)"},
      {"log_at", "CREATE INDEX log_at ON log(at)"},
      {"invoices_number", "CREATE UNIQUE INDEX invoices_number ON invoices(source, number)"},
  };
  // Indexes that SQLite makes by itself for a key or UNIQUE constraint have no SQL text, so the
  // NULL test leaves them out.
  auto idx =
      db->prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  std::map<std::string, std::string> got_indexes;
  while (*idx->step()) got_indexes[idx->text(0)] = idx->text(1);
  // Whole maps are compared, so an extra index fails too. `approvals_stage` and `sent_approval`
  // are created by ensure_read_indexes with IF NOT EXISTS, words that SQLite does not keep in the
  // stored definition.
  EXPECT_EQ(got_indexes, indexes);
}

TEST(Schema, KeepsTheSqlComments) {
  TempDir dir;
  auto db = open_database(dir / "tamsolix.db");
  ASSERT_TRUE(db) << db.error();
  struct Case {
    std::string_view table;
    std::string_view comment;
  } cases[] = {
      {"connections", "-- 'imap', 'smtp', 'ai', 'telegram', 'ntfy', 'stripe', ..."},
      {"connections", "-- host, port, user: never a password"},
      {"connections", "-- keychain entry name, or NULL"},
      {"jobs", "-- 'inbox-triage', 'invoice-chasing', ..."},
      {"jobs", "-- 'ask' (approve every send) is the default"},
      {"runs", "-- running | ok | failed | skipped"},
      {"approvals", "-- 'email', ..."},
      {"approvals", "-- pending | approved | rejected | sent | failed | expired"},
      {"approvals", "-- 'app' | 'phone' | 'trust-rule'"},
      {"sent", "-- e.g. invoice number + reminder stage: never send twice"},
      {"ai_usage", "-- NULL = unknown price, never 0"},
      {"invoices", "-- 'csv'"},
      {"invoices", "-- what is still owed, in cents"},
      {"invoices", "-- YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + std::string(c.comment));
    // SQLite stores a CREATE TABLE text with its comments, so they can be read from any data file.
    // Rewording one of them in a migration step fails here.
    auto st = db->prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    st->bind(1, c.table);
    ASSERT_TRUE(*st->step());
    EXPECT_NE(st->text(0).find(c.comment), std::string::npos);
  }
}

// The error open_database gives for `path` in a child process that runs as a
// user other than the file's owner (root can write any file, so the parent
// cannot see a file it may only read).
std::string open_error_as_other_user(const std::filesystem::path& path) {
  // The child is picked by this name, which must stay the same here, in the TEST below and in its
  // test_child_args call. It has to be a separate process because giving up root cannot be undone
  // for the tests that follow.
  return testing::output_of_test_child("DatabaseChild.OpenAsOtherUser", {path.string()});
}

TEST(DatabaseChild, OpenAsOtherUser) {
  auto args = testing::test_child_args("DatabaseChild.OpenAsOtherUser");
  if (!args || args->size() != 1)
    GTEST_SKIP() << "runs only as the child of open_error_as_other_user";
  // The group is changed first: once the user is no longer root, the process may not change its
  // group. When the tests do not run as root, nothing is switched, and the file's 0444 mode
  // already keeps its owner from writing.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    return testing::answer_test_parent("could not become another user");
  auto db = open_database(args->front());
  testing::answer_test_parent(db ? "opened" : db.error());
}

TEST(Database, FileThatCanOnlyBeReadIsRefused) {
  TempDir dir;
  auto path = dir / "tamsolix.db";
  ASSERT_TRUE(open_database(path));  // closed again: no -wal is left
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  // The folder stays the other user's to write in (SQLite keeps its -wal and
  // -shm files there), only the file is not.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // As root, the folder goes to the child's user but the file stays root's, so the child can read
  // it but neither write it nor change its mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  // SQLite falls back to a read-only connection when it may not write, so the open itself
  // succeeds; this text comes from require_writable.
  EXPECT_EQ(open_error_as_other_user(path), "attempt to write a readonly database");
}

// Writes `byte` over the first byte (the page type) of the root page of
// `table`, in a file no connection has open.
void damage_root_page(const std::filesystem::path& path, const std::string& table) {
  std::int64_t root = 0, page_size = 0;
  {
    // The inner block closes the connection before the file is edited. That close also folds the
    // -wal into the main file, so the page to damage is really there.
    auto db = open_database(path);
    ASSERT_TRUE(db);
    auto st = db->prepare(
        "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
        "FROM sqlite_schema WHERE name = ?1");
    st->bind(1, table);
    ASSERT_TRUE(*st->step());
    root = st->int64(0);
    page_size = st->int64(1);
  }
  // Both in and out are needed: out alone would empty the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // Page numbers start at 1, so with 4096-byte pages root page 3 begins at byte 8192.
  f.seekp((root - 1) * page_size);
  f.put('\x55');
}

// The files of `path` (the database, its -wal and -shm) copied into `to`
// while a connection has them open: what a killed process leaves behind.
void copy_as_left(const std::filesystem::path& path, const std::filesystem::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path from = path.string() + suffix;
    // A missing -wal or -shm is normal and is skipped, so the copy has exactly the files the
    // original had.
    if (std::filesystem::exists(from))
      std::filesystem::copy_file(from, to.string() + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

// A damaged file is refused; the owner's recovery tools then get it exactly as
// it was found, its -wal too (closing it folded the -wal in and deleted it).
TEST(Database, DamagedTablePageIsRefusedAtOpenAndLeftAsFound) {
  for (bool with_wal : {false, true}) {
    SCOPED_TRACE(with_wal ? "with a -wal" : "without a -wal");
    TempDir dir;
    auto path = dir / "tamsolix.db";
    {
      auto db = open_database(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("INSERT INTO jobs(id) VALUES ('ai-check'), ('inbox-triage')"));
    }
    damage_root_page(path, "jobs");
    auto found = dir / "found.db";
    {
      // Later writes that only the -wal holds, as a killed process leaves them.
      sqlite3* raw = nullptr;
      // Opened plainly, since open_database would already refuse the damaged file.
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      Database writer(raw, path);
      if (with_wal) {
        // Without automatic checkpoints the new row stays in the -wal. It goes into `settings`, so
        // the write does not touch the damaged root page of `jobs`.
        ASSERT_TRUE(writer.exec("PRAGMA wal_autocheckpoint = 0"));
        ASSERT_TRUE(writer.exec("INSERT INTO settings(key, value) VALUES ('a', 'b')"));
      }
      // Copied while `writer` is still open, because closing it would fold the -wal in and delete
      // it. In the other case the connection has run nothing, so there is no -wal to copy.
      copy_as_left(path, found);
    }
    ASSERT_EQ(std::filesystem::exists(found.string() + "-wal"), with_wal);
    std::string main_bytes = read_bytes(found);
    std::string wal_bytes = with_wal ? read_bytes(found.string() + "-wal") : std::string();

    // The integrity check lets a file pass when its 300 ms run out, so this test depends on the
    // file being small enough to be read through in that time.
    auto db = open_database(found);
    ASSERT_FALSE(db);
    // The same text results whether quick_check reports the damage as a row or fails on it:
    // check_integrity turns a verdict other than "ok" into SQLite's message for a corrupt file.
    EXPECT_EQ(db.error(), "database disk image is malformed");
    // EXPECT_TRUE on == rather than EXPECT_EQ, which would print both files in full on a mismatch.
    EXPECT_TRUE(read_bytes(found) == main_bytes) << "the refusal changed the file";
    ASSERT_EQ(std::filesystem::exists(found.string() + "-wal"), with_wal);
    if (with_wal) {
      EXPECT_TRUE(read_bytes(found.string() + "-wal") == wal_bytes)
          << "the refusal changed the -wal";
    }
  }
}

TEST(Database, MemoryDatabaseHasTheSchemaWithoutWal) {
  auto db = open_memory_database();
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE(db->path());
  EXPECT_EQ(*schema_version(*db), 6u);
  auto st = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "memory");
}

TEST(Database, FileUsesWalAndForeignKeys) {
  TempDir dir;
  auto db = open_database(dir / "tamsolix.db");
  ASSERT_TRUE(db);
  auto mode = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");

  // Foreign keys are a setting of each connection, not of the file, so these checks hold only
  // because prepare_database turns them on at every open. Parents are inserted before the rows
  // that point at them.
  ASSERT_TRUE(
      db->exec("INSERT INTO jobs(id) VALUES ('ai-check');"
               "INSERT INTO runs(id, job_id) VALUES (1, 'ai-check');"
               "INSERT INTO items(run_id, kind) VALUES (1, 'mail'), (1, 'digest');"));
  // A job that runs point at cannot go.
  EXPECT_EQ(db->exec("DELETE FROM jobs WHERE id = 'ai-check'").error(),
            "FOREIGN KEY constraint failed");
  // A run takes its items with it.
  ASSERT_TRUE(db->exec("DELETE FROM runs WHERE id = 1"));
  // Both items belonged to run 1, so a count of 0 shows that the delete cascaded.
  auto count = db->prepare("SELECT count(*) FROM items");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 0);
}

TEST(Database, SentOnceRefusesASecondSendOfOneStage) {
  auto db = open_memory_database();
  ASSERT_TRUE(db->exec("INSERT INTO jobs(id) VALUES ('invoice-chasing')"));
  const char* insert =
      "INSERT INTO sent(job_id, to_addr, stage_key) VALUES ('invoice-chasing', 'a@b.c', ?1)";
  // The first send of a stage goes in; the same job and stage again breaks the unique index
  // `sent_once`, and run() returns the failure.
  ASSERT_TRUE(db->run(insert, "stripe:in_1:1"));
  EXPECT_FALSE(db->run(insert, "stripe:in_1:1"));
  // That index covers only rows whose stage_key is not NULL, so sends without a stage may repeat.
  ASSERT_TRUE(db->run(insert, std::nullopt));
  EXPECT_TRUE(db->run(insert, std::nullopt));
}

TEST(Database, StatementsBindAndReadValues) {
  // Covers four kinds of argument. The literal "openai" relies on the const char* overload of
  // bind: without it, the pointer would convert to bool and be stored as 1. The empty optional is
  // bound as NULL.
  auto db = open_memory_database();
  ASSERT_TRUE(
      db->run("INSERT INTO ai_usage(provider, model, in_tokens, cost_usd) VALUES (?1, ?2, ?3, ?4)",
              "openai", std::string("gpt"), std::int64_t{12}, std::optional<double>()));
  auto st = db->prepare("SELECT provider, in_tokens, cost_usd, at FROM ai_usage");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "openai");
  EXPECT_EQ(st->int64(1), 12);
  EXPECT_FALSE(st->optional_real(2));
  // `at` is not in the insert, so the column default fills it: 10 characters of date, a T, 12 of
  // time with milliseconds and a Z make 24.
  EXPECT_EQ(st->text(3).size(), 24u);  // 2026-12-16T06:00:00.000Z
  EXPECT_TRUE(st->text(3).ends_with("Z"));
  EXPECT_FALSE(*st->step());
}

}  // namespace
}  // namespace tamsolix::store
