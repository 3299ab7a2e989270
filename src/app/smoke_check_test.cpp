/*
 * Runs smoke_test_outcome against a temporary folder and an in-memory secret store, then compares
 * the exit code with the report.json it wrote. A test steers the run through three inputs:
 * ui_called set beforehand ends the window wait at once, a config.json in the folder turns the dry
 * run on, and the SmokeTiming values bound the waits. The tests that look into the secret store
 * afterwards build their own store and ApprovalsState instead of using the fixture's.
 */
#include "app/smoke_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "approvals/approvals_state.h"
#include "store/connections.h"
#include "support/test_support.h"

namespace tamsolix::app {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class SmokeCheck : public ::testing::Test {
 protected:
  std::shared_ptr<SmokeState> smoke(const std::filesystem::path& dir) {
    return std::make_shared<SmokeState>(dir, "0.1.0");
  }

  TempDir dir_;
  // Declared after dir_ because its initializer uses dir_.path(); members are initialized in
  // declaration order and destroyed in reverse, so the folder also outlives this reference.
  std::shared_ptr<approvals::ApprovalsState> approvals_ =
      std::make_shared<approvals::ApprovalsState>(
          testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>()),
          std::map<std::string, std::string, std::less<>>{});
};

TEST_F(SmokeCheck, FailuresComeInTheOrderOfTheChecks) {
  auto s = smoke(dir_.path());
  SmokeTiming quick{10s, 1s, 20ms};
  // The tray failure is recorded before the checks start and the window failure at their end,
  // after the full 1 s wait, which fixes the order expected below.
  EXPECT_EQ(smoke_test_outcome(s, approvals_, /*tray_built=*/false, quick), 1);
  auto text = testing::read_bytes(dir_ / "report.json");
  auto report = Json::parse(text);
  EXPECT_EQ(report["failures"], Json::parse(R"(["the tray icon could not be built",
                            "the window did not call the core within 1 s"])"));
  // Compares the whole list, order included, so adding or reordering a built-in job means changing
  // this line.
  EXPECT_EQ(report["jobs"], Json::parse(R"(["ai-check", "inbox-triage", "invoice-chasing"])"));
  EXPECT_EQ(report["tray"], false);
  EXPECT_EQ(report["ui"], false);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["keychain"], true);  // the in-memory store keeps the probe
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(SmokeCheck, AWindowThatCalledEndsTheWait) {
  auto s = smoke(dir_.path());
  s->ui_called = true;
  // The window wait is longer than the deadline on purpose: if the flag were ignored, the checks
  // would still be polling at 10 s and the outcome would be 1, not 0.
  SmokeTiming quick{10s, 60s, 20ms};
  EXPECT_EQ(smoke_test_outcome(s, approvals_, true, quick), 0);
  auto report = Json::parse(testing::read_bytes(dir_ / "report.json"));
  EXPECT_EQ(report["ui"], true);
  EXPECT_EQ(report["failures"], Json::array());
  EXPECT_EQ(report["ok"], true);
}

TEST_F(SmokeCheck, TheDeadlineEndsChecksThatHang) {
  auto s = smoke(dir_.path());
  // The window wait outlasts the deadline: the report is written at the deadline.
  SmokeTiming slow{1s, 30s, 20ms};
  EXPECT_EQ(smoke_test_outcome(s, approvals_, true, slow), 1);
  auto report = Json::parse(testing::read_bytes(dir_ / "report.json"));
  EXPECT_EQ(report["failures"].back(), "the checks did not finish within 1 s");
  // The abandoned task shares ownership of the state, so it sees the flag at its next poll, about
  // 20 ms later, rather than polling on until its 30 s are over.
  s->ui_called = true;  // lets the abandoned checks end
}

// The keychain lies outside the self-test folder: whatever ends the dry run
// (here a job this bare set-up does not know, right after the mail connection
// was added),
// the connection and its keychain entry go again.
TEST_F(SmokeCheck, TheDryRunTakesItsMailConnectionAwayOnEveryPath) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      testing::open_test_data(dir_.path(), secrets),
      std::map<std::string, std::string, std::less<>>{});
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the checks read it.
  std::ofstream(dir_ / "config.json")
      << R"({"email": "smoke@example.com", "password": "smokepw", "imap_port": 1143,
             "smtp_port": 2525, "ai_base_url": "http://127.0.0.1:9/v1"})";
  auto s = smoke(dir_.path());
  s->ui_called = true;
  EXPECT_EQ(smoke_test_outcome(s, approvals, true, {10s, 1s, 20ms}), 1);
  auto report = Json::parse(testing::read_bytes(dir_ / "report.json"));
  // A single entry shows that the job's error is what gets reported and that removing the
  // connection added no failure.
  EXPECT_EQ(report["failures"], Json::parse(R"(["dry run: unknown job 'inbox-triage'"])"));
  auto connections = store::load_connections(approvals->data());
  ASSERT_TRUE(connections) << connections.error();
  ASSERT_EQ(connections->size(), 1u);
  EXPECT_EQ((*connections)[0].kind, "ai");  // stays in the self-test folder
  // Compares the stored values, not the entry names, so the check doesn't depend on how a
  // connection's entry is named.
  for (const auto& [entry, secret] : secrets->entries()) EXPECT_NE(secret, "smokepw") << entry;
  EXPECT_EQ(report["arch"], kBuildArch);
}

// Each self-test left the connector's access key, which the connector's start
// stores under the self-test's own keychain service, behind.
TEST_F(SmokeCheck, NoKeychainEntryOfTheSelfTestStays) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      testing::open_test_data(dir_.path(), secrets),
      std::map<std::string, std::string, std::less<>>{});
  // Stands in for the connector's start, which doesn't happen here; the name must equal
  // mcp::texts::kKeyEntry, the entry deleted at the end of the run.
  ASSERT_TRUE(secrets->set_secret("mcp-access-key", "made-by-the-connector-start"));
  auto s = smoke(dir_.path());
  s->ui_called = true;
  EXPECT_EQ(smoke_test_outcome(s, approvals, true, {10s, 1s, 20ms}), 0);
  EXPECT_TRUE(secrets->entries().empty());
}

TEST_F(SmokeCheck, StartupErrorAndKeychainFailuresAreReported) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->fail_set = "no keyring";
  auto db = store::open_memory_database();
  ASSERT_TRUE(db);
  // The startup error is passed in directly beside a working in-memory database, so no damaged
  // file is needed.
  auto data = std::make_shared<store::DataState>(dir_.path(), secrets, std::move(*db),
                                                 std::string("broken file"));
  auto approvals = std::make_shared<approvals::ApprovalsState>(
      data, std::map<std::string, std::string, std::less<>>{});
  auto s = smoke(dir_.path());
  s->ui_called = true;
  EXPECT_EQ(smoke_test_outcome(s, approvals, true, {10s, 1s, 20ms}), 1);
  auto report = Json::parse(testing::read_bytes(dir_ / "report.json"));
  EXPECT_EQ(report["startupError"], "broken file");
  EXPECT_EQ(report["keychain"], false);
  EXPECT_EQ(report["keychainMessage"], "no keyring");
  // Both appear because check_data goes on to the keychain after recording a startup error.
  EXPECT_EQ(report["failures"], Json::parse(R"(["the data file did not open: broken file",
                                                "keychain: no keyring"])"));
}

}  // namespace
}  // namespace tamsolix::app
