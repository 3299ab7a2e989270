// The dispatcher as the page meets it: every call through route_call, with
// the real command table (the store's commands and the shell's own).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/call_router.h"
#include "app/commands.h"
#include "app/update_state.h"
#include "approvals/approvals_state.h"
#include "commands/fakes_test.h"
#include "jobs/engine_fixture_for_test.h"
#include "jobs/scheduler_state.h"
#include "jobs/setup.h"
#include "mail/mail_config.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "notify/ntfy.h"
#include "notify/telegram/telegram_notifier.h"
#include "store/connections.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::app {
namespace {

using testing::TempDir;

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    register_all_commands(registry_);
    // A command that reads a name, as the approvals' decide command will.
    registry_.add("pick_action", commands::RunMode::kAtOnce,
                  [](commands::Params& p) -> Result<Json> {
                    TRY(action, p.name("action", {"approve", "skip"}));
                    return Json(action);
                  });
    states_->manage(
        testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>()));
  }

  // The answer as the page would see it: the value's JSON, or "error: text".
  std::string call(const std::string& name, commands::CallArgs args) {
    auto reply = std::make_shared<commands::CollectingReply>();
    route_call(registry_, name, std::move(args), reply, states_, app_,
               CallSource{true, &listeners_});
    EXPECT_TRUE(reply->wait());
    EXPECT_EQ(reply->answers(), 1);
    if (auto e = reply->error()) return "error: " + *e;
    return reply->value()->dump();
  }

  TempDir dir_;
  commands::CommandRegistry registry_;
  std::shared_ptr<commands::StateRegistry> states_ = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::FakeAppHandle> app_ = std::make_shared<commands::FakeAppHandle>();
  EventListeners listeners_;
};

TEST_F(Dispatcher, ArgumentFailuresNameTheKeyTheCommandAndTheDetail) {
  struct Case {
    std::string_view name;
    std::string command;
    commands::CallArgs args;
    std::string answer;
  } cases[] = {
      {"missing key", "delete_connection", Json::object(),
       "error: invalid args `id` for command `delete_connection`: command delete_connection "
       "missing required key id"},
      {"arguments not an object", "delete_connection", Json::array({1}),
       "error: invalid args `id` for command `delete_connection`: command delete_connection "
       "missing required key id"},
      {"float for an integer", "delete_connection", Json{{"id", 1.0}},
       "error: invalid args `id` for command `delete_connection`: invalid type: floating point "
       "`1.0`, expected i64"},
      {"string for an integer", "delete_connection", Json{{"id", "5"}},
       "error: invalid args `id` for command `delete_connection`: invalid type: string \"5\", "
       "expected i64"},
      {"null for a boolean", "wizard_set_done", Json{{"done", nullptr}},
       "error: invalid args `done` for command `wizard_set_done`: invalid type: null, expected a "
       "boolean"},
      {"bytes payload", "wizard_set_done", std::nullopt,
       "error: invalid args `done` for command `wizard_set_done`: command wizard_set_done "
       "expected a value for key done but the IPC call used a bytes payload"},
      {"bytes payload, integer", "delete_connection", std::nullopt,
       "error: invalid args `id` for command `delete_connection`: command delete_connection "
       "expected a value for key id but the IPC call used a bytes payload"},
      {"unknown variant", "pick_action", Json{{"action", "Approve"}},
       "error: invalid args `action` for command `pick_action`: unknown variant `Approve`, "
       "expected `approve` or `skip`"},
      {"unknown name", "Core_info", Json::object(), "error: Command Core_info not found"},
      {"trailing blank", "core_info ", Json::object(), "error: Command core_info  not found"},
      {"no arguments needed, bytes sent", "wizard_done", std::nullopt, "false"},
      {"extra arguments ignored", "wizard_done", Json{{"x", 1}}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
}

TEST_F(Dispatcher, AFailedArgumentChangesNothing) {
  EXPECT_EQ(call("wizard_set_done", Json{{"done", 1}}),
            "error: invalid args `done` for command `wizard_set_done`: invalid type: integer "
            "`1`, expected a boolean");
  EXPECT_EQ(call("wizard_done", Json::object()), "false");
  EXPECT_EQ(call("wizard_set_done", Json{{"done", true}}), "null");
  EXPECT_EQ(call("wizard_done", Json::object()), "true");
}

// A refusal quotes what was sent; a 5 MB value quoted whole made a 5 MB
// answer for the window to take in and show. Every command whose refusal
// quotes an argument has its rows here, and every other command is named as
// quoting none, so that the next command fails by name.
TEST_F(Dispatcher, ARefusalQuotesOnlyTheStartOfAHugeValue) {
  auto data = testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      data, std::map<std::string, std::string, std::less<>>{});
  auto definitions = jobs::load_builtin_jobs();
  ASSERT_TRUE(definitions) << definitions.error();
  auto scheduler = jobs::new_scheduler_state(approvals, *definitions);
  states_ = std::make_shared<commands::StateRegistry>();
  states_->manage(std::make_shared<mcp::McpState>(dir_.path(), data, approvals, scheduler));
  states_->manage(data);
  states_->manage(approvals);
  states_->manage(scheduler);

  const std::string huge(5'000'000, 'x');
  const std::string quoted = std::string(100, 'x') + "\u2026";
  const Json schedule = {{"type", "daily"}, {"at", "08:00"}};
  Json mailbox = {{"preset", "other"},
                  {"email", "owner@example.org"},
                  {"password", "app-password"},
                  {"imap", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}},
                  {"smtp", {{"host", "127.0.0.1"}, {"port", 1}, {"security", "plain"}}}};
  auto with = [](Json j, std::string_view key, const Json& value) {
    j[std::string(key)] = value;
    return j;
  };
  // A file of one row whose cell `column` is a huge value; a file stays
  // under the 5 MB the import reads.
  auto csv_with = [](std::string_view column) {
    const std::string cell(4'000'000, 'x');
    std::string amount = column == "amount" ? cell : "10.00";
    std::string due = column == "due" ? cell : "2026-01-01";
    std::string email = column == "email" ? cell : "a@x.example";
    return "number,email,amount,due\nA-1," + email + "," + amount + "," + due + "\n";
  };
  const Json mapping = {{"number", 0},
                        {"email", 1},
                        {"amount", 2},
                        {"due", 3},
                        {"defaultCurrency", "EUR"},
                        {"dateOrder", "ymd"},
                        {"fullList", false}};
  struct Case {
    std::string_view name;
    std::string command;
    Json args;
  } cases[] = {
      {"a job id to run", "job_run_now", {{"id", huge}, {"dryRun", false}}},
      {"a job id to switch on", "job_set_enabled", {{"id", huge}, {"enabled", true}}},
      {"a job id for its option", "job_set_option", {{"id", huge}, {"name", "tidy"}, {"on", true}}},
      {"a job id for its trust", "job_set_trust", {{"id", huge}, {"trust", "ask"}}},
      {"a job id for its schedule", "job_set_schedule", {{"id", huge}, {"schedule", schedule}}},
      {"a preset",
       "ai_add_connection",
       {{"preset", huge}, {"name", "n"}, {"baseUrl", ""}, {"apiKey", nullptr}}},
      {"a role", "ai_set_role", {{"role", huge}, {"connectionId", 1}, {"model", "m"}}},
      {"a schedule's type",
       "job_set_schedule",
       {{"id", "inbox-triage"}, {"schedule", {{"type", huge}}}}},
      {"a schedule's time",
       "job_set_schedule",
       {{"id", "inbox-triage"}, {"schedule", {{"type", "daily"}, {"at", huge}}}}},
      {"a schedule's field",
       "job_set_schedule",
       {{"id", "inbox-triage"}, {"schedule", {{"type", "daily"}, {"at", "08:00"}, {huge, 1}}}}},
      {"an option name", "job_set_option", {{"id", "inbox-triage"}, {"name", huge}, {"on", true}}},
      {"a trust level", "job_set_trust", {{"id", "inbox-triage"}, {"trust", huge}}},
      {"an action", "approvals_decide", {{"id", 1}, {"action", huge}}},
      {"a mail preset", "mail_add", {{"mailbox", with(mailbox, "preset", huge)}}},
      {"a connector mode", "mcp_configure", {{"mode", huge}}},
      {"a stages text", "invoice_stages_set", {{"text", huge}}},
      {"a file's amount cell",
       "invoices_csv_import",
       {{"text", csv_with("amount")}, {"mapping", mapping}}},
      {"a file's due date",
       "invoices_csv_import",
       {{"text", csv_with("due")}, {"mapping", mapping}}},
      {"a file's address",
       "invoices_csv_import",
       {{"text", csv_with("email")}, {"mapping", mapping}}},
      {"a default currency",
       "invoices_csv_import",
       {{"text", "number,email,amount,due\nA-1,a@x.example,10.00,2026-01-01\n"},
        {"mapping", with(mapping, "defaultCurrency", huge)}}},
      {"a text where a number belongs", "delete_connection", {{"id", huge}}},
      {"a command name", huge, Json::object()},
  };
  // Their refusals quote nothing the page sent (or they take no argument);
  // any argument of the wrong kind is quoted by the reading every command
  // shares, the row above with a text where a number belongs.
  const std::set<std::string> quoting_nothing = {"ai_models",
                                                 "ai_presets",
                                                 "ai_set_cap",
                                                 "ai_set_price",
                                                 "ai_settings",
                                                 "ai_test",
                                                 "approvals_approve_many",
                                                 "approvals_edit",
                                                 "approvals_list",
                                                 "core_info",
                                                 "data_status",
                                                 "delete_everything",
                                                 "export_data",
                                                 "invoice_stages_get",
                                                 "invoices_csv_clear",
                                                 "invoices_overview",
                                                 "job_options",
                                                 "job_run_digest",
                                                 "job_runs",
                                                 "jobs_list",
                                                 "list_connections",
                                                 "mail_add_microsoft",
                                                 "mail_list",
                                                 "mail_presets",
                                                 "mail_test",
                                                 "mcp_answer",
                                                 "mcp_asks",
                                                 "mcp_install_claude",
                                                 "mcp_new_key",
                                                 "mcp_status",
                                                 "ntfy_disconnect",
                                                 "ntfy_setup",
                                                 "ntfy_suggest_topic",
                                                 "ntfy_test",
                                                 "phone_status",
                                                 "stripe_connect",
                                                 "telegram_disconnect",
                                                 "telegram_pair",
                                                 "telegram_setup",
                                                 "update_open",
                                                 "update_status",
                                                 "wizard_done",
                                                 "wizard_set_done"};
  // The preview answers with the file's first rows as they stand (what it is
  // for); the reasons it gives for a row are the import's, held above.
  const std::set<std::string> showing_the_file = {"invoices_csv_preview"};
  std::set<std::string> rows;
  for (const auto& c : cases) rows.insert(c.command);
  for (const auto& name : registry_.names()) {
    if (name == "pick_action") continue;  // this test's own
    int named =
        rows.contains(name) + quoting_nothing.contains(name) + showing_the_file.contains(name);
    EXPECT_EQ(named, 1) << name << ": a row here, or named as quoting nothing (only one)";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = call(c.command, c.args);
    EXPECT_TRUE(answer.starts_with("error: ")) << answer.substr(0, 200);
    EXPECT_LT(answer.size(), 1000u) << answer.substr(0, 200);
    // A currency code is quoted as read, in capitals.
    std::string lower = answer;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(lower.find(quoted), std::string::npos) << answer.substr(0, 200);
  }
}

TEST_F(Dispatcher, AStateThatIsNotRegisteredIsNamedByItsKey) {
  states_ = std::make_shared<commands::StateRegistry>();
  EXPECT_EQ(call("data_status", Json::object()),
            "error: state not managed for field `data` on command `data_status`. You must call "
            "`.manage()` before using this command");
  EXPECT_EQ(call("update_status", Json::object()),
            "error: state not managed for field `u` on command `update_status`. You must call "
            "`.manage()` before using this command");
}

TEST_F(Dispatcher, CallsFromAForeignPageNeverReachACommand) {
  auto reply = std::make_shared<commands::CollectingReply>();
  route_call(registry_, "export_data", Json::object(), reply, states_, app_,
             CallSource{false, &listeners_});
  ASSERT_TRUE(reply->wait());
  EXPECT_EQ(reply->error(), std::string(kForeignCaller));
  EXPECT_FALSE(std::filesystem::exists(app_->download_dir().value()));
}

TEST_F(Dispatcher, TheShellGrantsOnlyEventsAndHttpsLinks) {
  struct Case {
    std::string_view name;
    std::string command;
    Json args;
    std::string answer;
  } cases[] = {
      {"listen", "shell:event.listen",
       Json{{"event", "update-available"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}, "1"},
      {"unlisten", "shell:event.unlisten", Json{{"event", "update-available"}, {"eventId", 1}},
       "null"},
      {"https link", "shell:opener.open_url", Json{{"url", "https://example.org/a"}}, "null"},
      {"http link", "shell:opener.open_url", Json{{"url", "http://example.org/"}},
       "error: Not allowed to open url http://example.org/"},
      {"mailto link", "shell:opener.open_url", Json{{"url", "mailto:a@example.org"}},
       "error: Not allowed to open url mailto:a@example.org"},
      {"tel link", "shell:opener.open_url", Json{{"url", "tel:+3112345"}},
       "error: Not allowed to open url tel:+3112345"},
      {"a named program", "shell:opener.open_url",
       Json{{"url", "https://example.org/"}, {"with", "xterm"}},
       "error: Not allowed to open with a named program"},
      {"open a path", "shell:opener.open_path", Json{{"path", "/etc"}},
       "error: shell:opener.open_path is not allowed for this window"},
      {"autostart", "shell:autostart.enable", Json::object(),
       "error: shell:autostart.enable is not allowed for this window"},
      {"close the window", "shell:window.close", Json::object(),
       "error: shell:window.close is not allowed for this window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  EXPECT_EQ(app_->opened, std::vector<std::string>{"https://example.org/a"});
}

TEST_F(Dispatcher, ListenersGetFreshIdsAndUnlistenRemovesOnlyItsOwn) {
  call("shell:event.listen", Json{{"event", "mcp-ask"}, {"handler", 3}});
  call("shell:event.listen", Json{{"event", "mcp-ask"}, {"handler", 4}});
  call("shell:event.unlisten", Json{{"event", "mcp-ask"}, {"eventId", 1}});
  auto left = listeners_.listeners("mcp-ask");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].event_id, 2u);
  EXPECT_EQ(left[0].handler_id, 4u);
  EXPECT_EQ(call("shell:event.listen", Json{{"event", "bad name!"}, {"handler", 1}}),
            "error: invalid args `event` for command `shell:event.listen`: event names may hold "
            "only letters, digits, '-', '/', ':' and '_'");
}

TEST_F(Dispatcher, ATaskAnswersLaterAndTwoRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  registry_.add("slow_task", commands::RunMode::kTask, [&](commands::Params&) -> Result<Json> {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Both calls must be inside at once, or this waits out its limit.
    bool both = cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; });
    return Json(both);
  });
  auto a = std::make_shared<commands::CollectingReply>();
  auto b = std::make_shared<commands::CollectingReply>();
  route_call(registry_, "slow_task", Json::object(), a, states_, app_, CallSource{true, nullptr});
  route_call(registry_, "slow_task", Json::object(), b, states_, app_, CallSource{true, nullptr});
  ASSERT_TRUE(a->wait());
  ASSERT_TRUE(b->wait());
  EXPECT_EQ(a->value(), Json(true));
  EXPECT_EQ(b->value(), Json(true));
}

// A keychain that notes the threads it is asked on.
class ThreadNotingStore : public testing::MemorySecretStore {
 public:
  Result<void> store_secret(std::string_view entry, std::string_view secret) override {
    note();
    return MemorySecretStore::store_secret(entry, secret);
  }
  Result<std::optional<std::string>> read_secret(std::string_view entry) override {
    note();
    return MemorySecretStore::read_secret(entry);
  }
  Result<void> remove_secret(std::string_view entry) override {
    note();
    return MemorySecretStore::remove_secret(entry);
  }
  Result<std::vector<std::string>> find_entries() override {
    note();
    return MemorySecretStore::find_entries();
  }
  std::vector<std::thread::id> take_threads() {
    std::lock_guard lock(mu_);
    return std::exchange(threads_, {});
  }

 private:
  void note() {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mu_;
  std::vector<std::thread::id> threads_;
};

// A keychain that does not answer would freeze the window for as long as the
// call waits: the page's calls that reach it never run on the calling thread.
// Another process holds the data file's write lock. A command that runs at
// once (on the window's main thread) gives up after a fraction of a second
// with a text the owner understands; a task waits as long as before and gets
// through once the lock is gone.
TEST_F(Dispatcher, ACommandAtOnceMeetingALockedFileAnswersThatTheFileIsBusy) {
  const std::string unlocked_delete = call("delete_connection", Json{{"id", 999}});
  auto other = store::open_database(dir_ / "tamsolix.db");
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("wizard_set_done", Json{{"done", true}}),
            "error: The data file is busy, try again.");
  // The window waited a fraction of a second, not a task's wait (5 s): the
  // bound is far from both, so that a busy machine does not matter.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  // Reading is not held up by a writer.
  EXPECT_EQ(call("wizard_done", Json::object()), "false");

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(other->exec("COMMIT"));
  });
  EXPECT_EQ(call("delete_connection", Json{{"id", 999}}), unlocked_delete);
  release.join();
  EXPECT_EQ(call("wizard_set_done", Json{{"done", true}}), "null");
  EXPECT_EQ(call("wizard_done", Json::object()), "true");
}

// Test programs end at a keychain call made while a command answers at once
// on the window's thread, naming it, so that any command left that makes one
// is found. The same call from a task goes through.
TEST_F(Dispatcher, AKeychainCallOnTheWindowsThreadEndsTheTestProgramNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  struct Case {
    std::string_view name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"set", [&] { secrets->set_secret("connection-1", "pw").ok(); },
       "keychain call set_secret\\(connection-1\\) made on the window's thread, answering "
       "keychain_at_once"},
      {"get", [&] { secrets->get_secret("connection-2").ok(); },
       "keychain call get_secret\\(connection-2\\) made on the window's thread, answering "
       "keychain_at_once"},
      {"delete", [&] { secrets->delete_secret("connection-3").ok(); },
       "keychain call delete_secret\\(connection-3\\) made on the window's thread, answering "
       "keychain_at_once"},
      // Delete everything's search for entries no row names any more.
      {"search", [&] { secrets->list_entries().ok(); },
       "keychain call list_entries\\(\\) made on the window's thread, answering "
       "keychain_at_once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = [&c](commands::Params&) -> Result<Json> {
      c.call();
      return Json(nullptr);
    };
    registry_.add("keychain_at_once", commands::RunMode::kAtOnce, body);
    registry_.add("keychain_task", commands::RunMode::kTask, body);
    EXPECT_DEATH(call("keychain_at_once", Json::object()), c.message);
    EXPECT_EQ(call("keychain_task", Json::object()), "null");
  }
  EXPECT_EQ(*secrets->get_secret("connection-1"), "pw");
}

// HOME pointed at a folder of the test's own while it lives, with a Downloads
// folder named as the desktop names it, so that a command writing to the
// owner's Downloads folder writes there.
class HomeInFolder {
 public:
  explicit HomeInFolder(const std::filesystem::path& home) {
    keep("HOME");
    keep("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Downloads");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  }
  ~HomeInFolder() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  void keep(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every command the page may call at once has its row here, run in a world
// where each kind of connection and the connector's key have a secret, so that
// the next command that reaches the keychain on the window's thread ends this
// test naming it (the test programs end at such a call), and a command without
// a row fails by name. The commands that ask the keychain by design follow:
// each must reach it, and never on the calling thread.
TEST_F(Dispatcher, CommandsThatAskTheKeychainNeverAskItOnTheCallingThread) {
  registry_ = commands::CommandRegistry();
  register_all_commands(registry_);
  auto secrets = std::make_shared<ThreadNotingStore>();
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), secrets);
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      data, std::map<std::string, std::string, std::less<>>{});
  auto telegram = std::make_shared<notify::telegram::TelegramNotifier>(data);
  auto ntfy = std::make_shared<notify::NtfyNotifier>(data);
  approvals->register_notifier(telegram);
  approvals->register_notifier(ntfy);
  auto definitions = jobs::load_builtin_jobs();
  ASSERT_TRUE(definitions) << definitions.error();
  auto scheduler = jobs::new_scheduler_state(approvals, *definitions);
  auto mcp = std::make_shared<mcp::McpState>(dir.path(), data, approvals, scheduler);
  auto update = std::make_shared<UpdateState>("1.0.0");
  update->set_latest({"1.1.0", "1.0.0", "https://example.org/download/linux-deb"});
  states_ = std::make_shared<commands::StateRegistry>();
  states_->manage(mcp);
  states_->manage(data);
  states_->manage(scheduler);
  states_->manage(approvals);
  states_->manage(telegram);
  states_->manage(ntfy);
  states_->manage(update);
  HomeInFolder home(dir.path());

  auto connection = [&](std::string_view kind, std::string_view config, std::string secret) {
    auto id = store::add_connection(*data, kind, kind, config, secret);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  };
  // A mailbox on a port where nothing listens: the run started below gives
  // up at once.
  const mail::Server nowhere{"127.0.0.1", 1, mail::Security::kPlain};
  std::int64_t mail = connection(
      "mail",
      mail::write_mail_config({"other", "owner@example.org", "owner@example.org", std::nullopt,
                               nowhere, nowhere, mail::MailAuth::kPassword}),
      "app-password");
  std::int64_t ai = connection("ai", R"({"preset":"openai","baseUrl":""})", "sk-stored");
  connection("stripe", "{}", "rk_test_stored");
  connection("telegram", R"({"botName":"bot","chatId":42})", "123:token");
  connection("ntfy", R"({"server":"https://ntfy.sh"})", "tamsolix-stored0123456789ab");
  ASSERT_TRUE(secrets->set_secret("mcp-access-key", "the-stored-access-key"));
  // The connector's status reads the key only while the connector is on.
  ASSERT_TRUE(store::set_setting(*data, "mcp.mode", "read"));
  std::int64_t item = testing::insert_item(*data);
  secrets->take_threads();

  struct Case {
    std::string command;
    Json args;
    bool asks_keychain = false;  // by design: the row shows the world has the secret it needs
  } cases[] = {
      // Answered at once.
      {"ai_presets", Json::object()},
      {"ai_set_cap", Json{{"capUsd", 5}}},
      {"ai_set_price", Json{{"preset", "openai"}, {"model", "m"}, {"input", 1}, {"output", 2}}},
      {"ai_set_role", Json{{"role", "fast"}, {"connectionId", ai}, {"model", "m"}}},
      {"ai_settings", Json::object()},
      {"approvals_edit", Json{{"id", item}, {"body", "A new text."}}},
      {"approvals_list", Json::object()},
      {"core_info", Json::object()},
      {"invoice_stages_get", Json::object()},
      {"invoice_stages_set", Json{{"text", "3 10 21"}}},
      {"job_options", Json{{"id", "inbox-triage"}}},
      {"job_run_digest", Json{{"runId", 1}}},
      {"job_run_now", Json{{"id", "inbox-triage"}, {"dryRun", true}}},
      {"job_runs", Json{{"id", "inbox-triage"}}},
      {"job_set_enabled", Json{{"id", "inbox-triage"}, {"enabled", false}}},
      {"job_set_option", Json{{"id", "inbox-triage"}, {"name", "tidy"}, {"on", false}}},
      {"job_set_schedule",
       Json{{"id", "inbox-triage"}, {"schedule", {{"type", "daily"}, {"at", "08:00"}}}}},
      {"job_set_trust", Json{{"id", "inbox-triage"}, {"trust", "ask"}}},
      {"jobs_list", Json::object()},
      {"list_connections", Json::object()},
      {"mail_list", Json::object()},
      {"mail_presets", Json::object()},
      {"mcp_answer", Json{{"id", 1}, {"allow", false}}},
      {"mcp_asks", Json::object()},
      {"mcp_install_claude", Json::object()},
      {"ntfy_suggest_topic", Json::object()},
      {"update_open", Json::object()},
      {"update_status", Json::object()},
      {"wizard_done", Json::object()},
      {"wizard_set_done", Json{{"done", true}}},
      // Asking the keychain, as tasks.
      {"data_status", Json::object(), true},
      {"mcp_status", Json::object(), true},
      {"mcp_new_key", Json::object(), true},
      {"phone_status", Json::object(), true},
      {"telegram_pair", Json::object(), true},
      {"delete_connection", Json{{"id", mail}}, true},
      {"ntfy_setup",
       Json{{"server", "https://ntfy.sh"}, {"topic", "tamsolix-abcdefghij0123456789"}}, true},
      {"telegram_disconnect", Json::object(), true},
      {"ntfy_disconnect", Json::object(), true},
      {"ai_add_connection",
       Json{{"preset", "openai"}, {"name", "OpenAI"}, {"baseUrl", ""}, {"apiKey", "sk-test"}},
       true},
      // Last: it removes everything and searches the keychain for what is left.
      {"delete_everything", Json{{"confirm", "DELETE"}}, true},
  };

  std::set<std::string> rows;
  for (const auto& c : cases) {
    EXPECT_TRUE(registry_.find(c.command)) << c.command << " is no command";
    rows.insert(c.command);
  }
  for (const auto& name : registry_.names()) {
    if (registry_.find(name)->mode == commands::RunMode::kAtOnce && !rows.contains(name)) {
      ADD_FAILURE() << name << " answers at once and has no row here";
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The run started above asks for its mailbox as it likes; delete
    // everything waits for no run.
    if (c.command == "delete_everything") {
      ASSERT_TRUE(jobs::wait_until([&] { return !jobs::any_job_running(*scheduler); }));
    }
    std::string answer = call(c.command, c.args);
    EXPECT_FALSE(answer.starts_with("error")) << answer;
    auto threads = secrets->take_threads();
    if (c.asks_keychain) {
      EXPECT_FALSE(threads.empty());
    }
    for (auto t : threads) {
      EXPECT_NE(t, std::this_thread::get_id());
    }
  }
  mcp::stop_mcp_server(*mcp);
}

}  // namespace
}  // namespace tamsolix::app
