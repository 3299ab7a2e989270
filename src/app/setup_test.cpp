#include "app/setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/data_folder.h"
#include "app/launch_options.h"
#include "app/smoke_state.h"
#include "app/update_state.h"
#include "approvals/decide.h"
#include "commands/fakes_test.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "peers/update_peer.h"
#include "store/data_state.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::app {
namespace {

using testing::TempDir;

TEST(LaunchOptions, ReadFromTheCommandLine) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::optional<std::string> smoke;
    bool minimized;
  } cases[] = {
      {"nothing", {"tamsolix"}, std::nullopt, false},
      {"minimized", {"tamsolix", "x", "--minimized"}, std::nullopt, true},
      {"self-test", {"tamsolix", "--smoke-test", "/tmp/s"}, "/tmp/s", false},
      {"self-test last", {"tamsolix", "--smoke-test"}, std::nullopt, false},
      {"folder named like an option",
       {"tamsolix", "--smoke-test", "--minimized"},
       "--minimized",
       true},
      {"first one counts", {"tamsolix", "--smoke-test", "a", "--smoke-test", "b"}, "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = parse_launch_options(c.args);
    EXPECT_EQ(o.smoke_dir ? std::optional(o.smoke_dir->string()) : std::nullopt, c.smoke);
    EXPECT_EQ(o.minimized, c.minimized);
  }
}

class Setup : public ::testing::Test {
 protected:
  Setup() { setenv("TAMSOLIX_LATEST_URL", notice_.notice_url().c_str(), 1); }
  ~Setup() override { unsetenv("TAMSOLIX_LATEST_URL"); }

  Result<SetupOutcome> run(const std::vector<std::string>& args) {
    SetupHooks hooks{[this]() -> Result<void> {
      ++tray_builds_;
      if (!tray_error_.empty()) return fail(tray_error_);
      return ok();
    }};
    return setup_app(app_, states_, parse_launch_options(args), hooks);
  }

  // A start with the connector switched on (on a port the system chooses);
  // answers its state once the server runs, or after 20 seconds.
  std::shared_ptr<mcp::McpState> start_with_the_connector_on() {
    seed_data_file(
        "INSERT INTO settings(key, value) VALUES ('mcp.mode', 'read'), ('mcp.port', '0')");
    EXPECT_TRUE(run({"tamsolix", "--minimized"}));
    auto mcp = states_.get<mcp::McpState>();
    if (!mcp) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mcp::mcp_running_port(*mcp) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return mcp;
  }

  // Makes the data file an earlier start would have left, with `sql` run in
  // it; answers the data folder.
  std::filesystem::path seed_data_file(const char* sql = "") {
    auto data_dir = dir_ / "appdata";
    std::filesystem::create_directories(data_dir);
    auto db = store::open_database(data_dir / "tamsolix.db");
    EXPECT_TRUE(db) << db.error();
    if (db && *sql) {
      EXPECT_TRUE(db->exec(sql));
    }
    return data_dir;
  }

  TempDir dir_;
  peers::UpdatePeer notice_;
  std::shared_ptr<commands::FakeAppHandle> app_ =
      std::make_shared<commands::FakeAppHandle>(dir_ / "appdata");
  commands::StateRegistry states_;
  int tray_builds_ = 0;
  std::string tray_error_;
};

TEST_F(Setup, NormalModeOpensTheDataAndShowsTheWindow) {
  ASSERT_TRUE(run({"tamsolix"}));
  auto data = states_.get<store::DataState>();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data_dir(), dir_ / "appdata");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "appdata" / "tamsolix.db"));
  EXPECT_FALSE(data->startup_error());
  EXPECT_EQ(states_.get<UpdateState>()->current_version(), "0.1.0");
  EXPECT_FALSE(states_.get<SmokeState>());
  EXPECT_EQ(tray_builds_, 1);
  EXPECT_EQ(app_->shown, 1);
  // The update task asks the address from the environment.
  EXPECT_TRUE(notice_.http().wait_for_requests(1, std::chrono::seconds(20)));
}

TEST_F(Setup, ConnectorStartsWhenSwitchedOnAsksThroughTheWindowAndStopsAtExit) {
  auto mcp = start_with_the_connector_on();
  ASSERT_TRUE(mcp);
  EXPECT_NE(mcp::mcp_running_port(*mcp), 0);

  auto on_ask = mcp->on_ask();
  ASSERT_TRUE(on_ask);
  (*on_ask)();
  EXPECT_EQ(app_->shown, 1);
  ASSERT_EQ(app_->events.size(), 1u);
  EXPECT_EQ(app_->events[0].first, "mcp-ask");
  EXPECT_TRUE(app_->events[0].second.is_null());

  on_exit(states_);
  EXPECT_EQ(mcp::mcp_running_port(*mcp), 0);
  auto file = testing::read_bytes(dir_ / "appdata" / "mcp.json");
  EXPECT_TRUE(file.ends_with(R"(,"port":0,"running":false})")) << file;
}

// Delete everything ends the connector the start set up, and its key: what
// the data state's wipe hooks do once the stored data is gone.
TEST_F(Setup, DeleteEverythingEndsTheConnectorAndItsKey) {
  auto mcp = start_with_the_connector_on();
  ASSERT_TRUE(mcp);
  ASSERT_NE(mcp::mcp_running_port(*mcp), 0);

  for (const auto& hook : states_.get<store::DataState>()->wipe_hooks()) hook();
  EXPECT_EQ(mcp::mcp_running_port(*mcp), 0);
  EXPECT_EQ(testing::read_bytes(dir_ / "appdata" / "mcp.json"),
            R"({"key":"","port":0,"running":false})");
  on_exit(states_);
}

// An export killed midway leaves a copy of the whole database beside the zip
// it was making; the next start takes it away.
TEST_F(Setup, ANormalStartRemovesWhatAKilledExportLeft) {
  auto downloads = dir_ / "appdata" / "Downloads";
  std::filesystem::create_directories(downloads);
  std::ofstream(downloads / "tamsolix-export-20260101-120000.db.tmp") << "SQLite format 3";
  std::ofstream(downloads / "tamsolix-export-20251231-235959.zip") << "an earlier export";
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  EXPECT_FALSE(std::filesystem::exists(downloads / "tamsolix-export-20260101-120000.db.tmp"));
  EXPECT_TRUE(std::filesystem::exists(downloads / "tamsolix-export-20251231-235959.zip"));
}

TEST_F(Setup, MinimizedStartsInTheTrayOnly) {
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  EXPECT_EQ(tray_builds_, 1);
  EXPECT_EQ(app_->shown, 0);
}

TEST_F(Setup, ATrayThatFailsEndsANormalStart) {
  tray_error_ = "no tray library";
  auto r = run({"tamsolix"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray library");
  EXPECT_EQ(app_->shown, 0);
  // It ended before the data file was opened (and made).
  EXPECT_FALSE(std::filesystem::exists(dir_ / "appdata" / "tamsolix.db"));
}

TEST_F(Setup, SelfTestModeKeepsItsDataInsideTheFolder) {
  tray_error_ = "no tray library";
  app_->data_error = "must not be asked";
  ASSERT_TRUE(run({"tamsolix", "--smoke-test", (dir_ / "smoke").string(), "--minimized"}));
  EXPECT_EQ(states_.get<store::DataState>()->data_dir(), dir_ / "smoke" / "data");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "smoke" / "data" / "tamsolix.db"));
  auto smoke = states_.get<SmokeState>();
  ASSERT_TRUE(smoke);
  EXPECT_EQ(smoke->dir, dir_ / "smoke");
  EXPECT_TRUE(states_.get<UpdateState>());
  EXPECT_EQ(app_->shown, 1);  // always, whatever the tray and --minimized
  // No update check in self-test mode.
  EXPECT_FALSE(notice_.http().wait_for_requests(1, std::chrono::milliseconds(300)));
}

TEST_F(Setup, AnUnreadableDataFileGivesAnInMemoryDatabaseAndTheStartupError) {
  struct Case {
    std::string_view name;
    std::function<void(const std::filesystem::path&)> spoil;
  } cases[] = {
      {"not a database",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d);
         std::ofstream(d / "tamsolix.db") << std::string(4096, 'x');
       }},
      {"a folder in its place",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d / "tamsolix.db");
       }},
      {"folder cannot be made",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d.parent_path());
         std::ofstream(d) << "a file where the folder should be";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto data_dir = dir / "smoke" / "data";
    c.spoil(data_dir);
    commands::StateRegistry states;
    SetupHooks hooks{[] { return Result<void>(ok()); }};
    ASSERT_TRUE(setup_app(
        app_, states, parse_launch_options({"tamsolix", "--smoke-test", (dir / "smoke").string()}),
        hooks));
    auto data = states.get<store::DataState>();
    auto error = data->startup_error();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Tamsolix could not open its data file (")) << *error;
    EXPECT_TRUE(
        error->ends_with("). It is running without saving anything and no jobs will run. If you "
                         "updated Tamsolix recently, install the newest version; otherwise use "
                         "Delete everything to start fresh."))
        << *error;
    auto db = data->lock_db();
    EXPECT_FALSE(db->path());  // in memory
    EXPECT_TRUE(db->exec("INSERT INTO settings(key, value) VALUES ('k', 'v')"));
  }
}

TEST_F(Setup, ItemsLeftSendingArePutBackToPending) {
  // 1: its message had begun to go out; 2: sent before; 3: the server took it
  // (its Sent copy was kept) and the process died before recording it; 4: it
  // died before the message began to go out.
  seed_data_file(
      "INSERT INTO jobs(id) VALUES ('inbox-triage');"
      "INSERT INTO approvals(id, job_id, kind, to_addr, status, decided_at, decided_via, "
      "handover_at) VALUES "
      "(1, 'inbox-triage', 'email', 'bob@example.org', 'sending', '2026-01-01T00:00:00.000Z', "
      "'app', '2026-01-01T00:00:01.000Z'),"
      "(2, 'inbox-triage', 'email', 'bob@example.org', 'sent', '2026-01-01T00:00:00.000Z', "
      "'app', NULL),"
      "(3, 'inbox-triage', 'email', 'bob@example.org', 'sending', '2026-01-01T00:00:00.000Z', "
      "'app', '2026-01-01T00:00:01.000Z'),"
      "(4, 'inbox-triage', 'email', 'bob@example.org', 'sending', '2026-01-01T00:00:00.000Z', "
      "'app', NULL);"
      "INSERT INTO sent_copies(approval_id, connection_id, message_id, message) "
      "VALUES (3, 7, '<c.tamsolix@example.com>', 'Subject: x\r\n\r\nx\r\n');");
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  auto db = states_.get<store::DataState>()->lock_db();
  auto st = db->prepare(
      "SELECT status, decided_at, decided_via, error, "
      "(SELECT message_id FROM sent WHERE approval_id = approvals.id) FROM approvals ORDER BY id");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "pending");
  EXPECT_TRUE(st->is_null(1));
  EXPECT_TRUE(st->is_null(2));
  EXPECT_EQ(st->text(3),
            "Tamsolix stopped while sending this mail to bob@example.org; it may already have "
            "reached them. Check with them before approving it again.");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "sent");
  EXPECT_FALSE(st->is_null(1));
  EXPECT_TRUE(st->is_null(3));
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "sent");
  EXPECT_EQ(st->text(2), "app");
  EXPECT_TRUE(st->is_null(3));
  EXPECT_EQ(st->text(4), "<c.tamsolix@example.com>");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "pending");
  EXPECT_TRUE(st->is_null(1));
  EXPECT_EQ(st->text(3),
            "Tamsolix stopped before this mail was handed to the mail server; nothing was sent.");
}

// The invoice side's check is in place before anything can approve: a
// reminder of an invoice no longer stored is withdrawn, never sent.
TEST_F(Setup, AReminderOfAnInvoiceNoLongerStoredIsWithdrawnWhenApproved) {
  seed_data_file(
      "INSERT INTO jobs(id) VALUES ('invoice-chasing');"
      "INSERT INTO approvals(id, job_id, kind, to_addr, subject, body, status, stage_key) VALUES "
      "(1, 'invoice-chasing', 'email', 'ap@example.com', 'Reminder: invoice A-1', 'b', "
      "'pending', 'invoice:csv:A-1:stage:1');");
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  auto approvals = states_.get<approvals::ApprovalsState>();
  ASSERT_TRUE(approvals);
  auto decided = approvals::decide_approval(*approvals, 1, approvals::DecideAction::kApprove, "app");
  ASSERT_FALSE(decided);
  EXPECT_EQ(decided.error(),
            "Not sent: invoice A-1 is no longer among your imported invoices, so its reminder was "
            "withdrawn.");
}

TEST_F(Setup, SentCopiesAKilledProcessLeftAreTakenUpAtTheStart) {
  // The copy's mailbox is gone, so the filing gives up at once with the
  // item's warn line: the start took the copy up and settled it.
  seed_data_file(
      "INSERT INTO sent_copies(approval_id, connection_id, message_id, message) "
      "VALUES (1, 7, '<a.tamsolix@example.com>', 'Subject: x\r\n\r\nx\r\n')");
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  auto data = states_.get<store::DataState>();
  auto copies_left = [&] {
    auto db = data->lock_db();
    auto st = db->prepare("SELECT count(*) FROM sent_copies");
    return *st->step() ? st->int64(0) : -1;
  };
  for (int i = 0; i < 500 && copies_left() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(copies_left(), 0);
  auto db = data->lock_db();
  auto st = db->prepare("SELECT message FROM log WHERE level = 'warn' AND source = 'mail'");
  ASSERT_TRUE(*st->step());
  EXPECT_TRUE(st->text(0).starts_with("#1: sent, but no copy was put in Sent: ")) << st->text(0);
}

// Mode bits of a file or folder, as `ls -l` shows them.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(Setup, TheDataFolderAndFileAreTheOwnersOnly) {
  // An older version left the folder and the file open to every user.
  auto data_dir = seed_data_file();
  ::chmod(data_dir.c_str(), 0755);
  ::chmod((data_dir / "tamsolix.db").c_str(), 0644);
  ASSERT_TRUE(run({"tamsolix", "--minimized"}));
  ASSERT_TRUE(states_.get<store::DataState>()->lock_db()->exec(
      "INSERT INTO settings(key, value) VALUES ('k', 'v')"));
  EXPECT_EQ(mode_of(data_dir), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = data_dir / ("tamsolix.db" + std::string(suffix));
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(mode_of(file), 0600u);
  }

  // A fresh start, in self-test mode, makes them so from the outset.
  commands::StateRegistry states;
  SetupHooks hooks{[] { return Result<void>(ok()); }};
  auto smoke = dir_ / "smoke";
  ASSERT_TRUE(setup_app(app_, states,
                        parse_launch_options({"tamsolix", "--smoke-test", smoke.string()}), hooks));
  ASSERT_TRUE(states.get<store::DataState>()->lock_db()->exec(
      "INSERT INTO settings(key, value) VALUES ('k', 'v')"));
  EXPECT_EQ(mode_of(smoke / "data"), 0700u);
  for (const char* name : {"tamsolix.db", "tamsolix.db-wal", "tamsolix.db-shm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(smoke / "data" / name), 0600u);
  }
}

// A start that no session bus carried to the running instance: the data
// folder's lock stops it before it reads or repairs anything.
TEST_F(Setup, AStartBesideARunningInstanceTouchesNothing) {
  ASSERT_EQ(run({"tamsolix", "--minimized"}).value(), SetupOutcome::kStarted);
  ASSERT_TRUE(states_.get<store::DataState>()->lock_db()->exec(
      "INSERT INTO jobs(id) VALUES ('x');"
      "INSERT INTO approvals(id, job_id, kind, status, decided_at, decided_via) VALUES "
      "(9, 'x', 'email', 'sending', '2026-01-01T00:00:00.000Z', 'app');"));

  commands::StateRegistry states;
  int trays = 0;
  SetupHooks hooks{[&] {
    ++trays;
    return Result<void>(ok());
  }};
  auto second = setup_app(app_, states, parse_launch_options({"tamsolix"}), hooks);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, SetupOutcome::kAlreadyRunning);
  EXPECT_FALSE(states.get<store::DataState>());
  EXPECT_EQ(trays, 0);
  EXPECT_EQ(app_->shown, 0);
  auto db = states_.get<store::DataState>()->lock_db();
  auto st = db->prepare("SELECT status, decided_via, error FROM approvals WHERE id = 9");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "sending");
  EXPECT_EQ(st->text(1), "app");
  EXPECT_TRUE(st->is_null(2));
}

// The lock as another process sees it, through util-linux's flock(1).
TEST(DataFolderLock, IsExclusiveBetweenProcesses) {
  TempDir dir;
  auto flock_tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "flock");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A process group of its own, so that ending it ends the command too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, "flock", nullptr, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
  };
  auto exit_code = [](pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string lock_file = dir.path().string();  // the folder itself

  // Another process holds it: this one may not start. (-o: the command runs
  // without the lock's descriptor, so ending flock(1) frees it.)
  auto ready = dir / "holding";
  pid_t holder =
      flock_tool({"-o", "-x", lock_file, "sh", "-c", "touch '" + ready.string() + "'; sleep 30"});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_EQ(lock_data_folder(dir.path()), FolderLock::kHeldElsewhere);
  kill(-holder, SIGTERM);
  exit_code(holder);

  // Free again: this process takes it and keeps it; others are turned away,
  // also after every file in the folder was deleted (a lock file deleted
  // from under the running program once let a second start run beside it).
  EXPECT_EQ(lock_data_folder(dir.path()), FolderLock::kTaken);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    std::filesystem::remove(entry.path());
  EXPECT_EQ(exit_code(flock_tool({"-n", "-E", "3", lock_file, "true"})), 3);
  EXPECT_EQ(lock_data_folder(dir.path()), FolderLock::kHeldElsewhere);
  EXPECT_EQ(lock_data_folder(dir / "missing" / "folder"), FolderLock::kUnavailable);
}

}  // namespace
}  // namespace tamsolix::app
