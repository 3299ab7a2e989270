#include "app/smoke_check.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/provider.h"
#include "ai/roles.h"
#include "approvals/approval_store.h"
#include "approvals/approvals_state.h"
#include "jobs/run_job.h"
#include "mail/mail_config.h"
#include "mcp/texts.h"
#include "store/connections.h"
#include "store/data_status.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/text.h"

namespace tamsolix::app {
namespace {

constexpr std::string_view kInboxTriage = "inbox-triage";

// FOLDER/config.json: where the dry run finds its mail server and AI endpoint.
struct SmokeConfig {
  std::string email;
  std::string password;
  std::uint16_t imap_port = 0;
  std::uint16_t smtp_port = 0;
  std::string ai_base_url;
};

Result<SmokeConfig> read_smoke_config(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": " + std::generic_category().message(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TRY(json, util::parse_json(text));
  util::ObjectReader r(json, "struct SmokeConfig");
  if (!r) return fail(r.error());
  SmokeConfig c;
  TRY(email, r.required("email", util::read_string));
  TRY(password, r.required("password", util::read_string));
  TRY(imap_port, r.required("imap_port", util::read_u16));
  TRY(smtp_port, r.required("smtp_port", util::read_u16));
  TRY(ai_base_url, r.required("ai_base_url", util::read_string));
  return SmokeConfig{email, password, imap_port, smtp_port, ai_base_url};
}

void record(SmokeState& smoke, const std::function<void(SmokeReport&)>& change) {
  std::lock_guard lock(smoke.mu);
  change(smoke.report);
}

// Step 1: the data status.
void check_data(SmokeState& smoke, store::DataState& data) {
  auto status = store::read_data_status(data);
  if (!status) {
    add_smoke_failure(smoke, "data status: " + status.error());
    return;
  }
  record(smoke, [&](SmokeReport& r) {
    r.schema_version = status->schema_version;
    r.startup_error = status->startup_error;
    r.keychain = status->keychain_ok;
    r.keychain_message = status->keychain_message;
  });
  if (status->startup_error)
    add_smoke_failure(smoke, "the data file did not open: " + *status->startup_error);
  if (!status->keychain_ok)
    add_smoke_failure(smoke, "keychain: " + status->keychain_message.value_or(""));
}

// Step 2: the built-in jobs.
void check_jobs(SmokeState& smoke) {
  std::vector<std::string> ids;
  if (auto definitions = jobs::builtin_jobs()) {
    for (const auto& d : *definitions) ids.push_back(d->manifest.id);
  }
  if (std::find(ids.begin(), ids.end(), kInboxTriage) == ids.end())
    add_smoke_failure(smoke,
                      util::format_text("{} is not among the built-in jobs", {kInboxTriage}));
  record(smoke, [&](SmokeReport& r) { r.jobs = ids; });
}

// Removes the dry run's mail connection (its row and its keychain entry)
// unless someone else already has; the keychain lies outside the self-test
// folder, so nothing of the test may stay there.
Result<void> remove_mail_connection(SmokeState& smoke, store::DataState& data) {
  std::optional<std::int64_t> id;
  {
    std::lock_guard lock(smoke.mu);
    id = std::exchange(smoke.mail_connection, std::nullopt);
  }
  if (!id) return ok();
  return store::remove_connection(data, *id);
}

// Steps 7 and 8 once the mail connection exists: the run's record.
Result<jobs::RunRecord> run_triage(const std::shared_ptr<approvals::ApprovalsState>& approvals) {
  TRY(definitions, jobs::builtin_jobs());
  TRY(triage, find_inbox_triage(definitions));
  // Directly, not through run-now: the running set is neither asked nor changed.
  return jobs::run_job(approvals, triage, /*dry_run=*/true);
}

// Steps 5 to 9 with the config read; a failure is the text for "dry run: {}".
Result<void> dry_run(SmokeState& smoke, approvals::ApprovalsState& approvals_state,
                     const std::shared_ptr<approvals::ApprovalsState>& approvals,
                     const SmokeConfig& config) {
  store::DataState& data = approvals_state.data();
  TRY(ai_id,
      ai::add_ai_connection(data, "custom", "Smoke test AI", config.ai_base_url, std::nullopt));
  for (ai::AiRole role : {ai::AiRole::kFast, ai::AiRole::kStrong}) {
    TRY_VOID(ai::set_role_choice(data, role, ai::RoleChoice{ai_id, "smoke"}));
  }

  mail::MailConfig mailbox;
  mailbox.preset = "other";
  mailbox.email = config.email;
  mailbox.username = config.email;
  mailbox.display_name = "Smoke Test";
  mailbox.imap = {"127.0.0.1", config.imap_port, mail::Security::kPlain};
  mailbox.smtp = {"127.0.0.1", config.smtp_port, mail::Security::kPlain};
  TRY(mail_id, store::add_connection(data, "mail", config.email, mail::write_mail_config(mailbox),
                                     config.password));
  {
    std::lock_guard lock(smoke.mu);
    smoke.mail_connection = mail_id;
  }

  // The connection goes again whatever happens next, a missing job included;
  // a failure before it outranks a failure of the removal.
  auto run = run_triage(approvals);
  auto removed = remove_mail_connection(smoke, data);
  if (!run) return fail(std::move(run).error());
  if (!removed) return fail(std::move(removed).error());

  TRY(items, approvals::list_approvals(data, std::nullopt, std::string(kInboxTriage)));
  std::uint64_t drafts = 0;
  for (const auto& item : items) {
    if (item.run_id == run->id && item.dry_run) ++drafts;
  }
  record(smoke, [&](SmokeReport& r) {
    r.dry_run = DryRunResult{run->status, run->summary, run->error, drafts};
  });
  if (run->status != "ok") {
    add_smoke_failure(smoke, util::format_text("the dry run ended '{}': {}",
                                               {run->status, run->error.value_or("")}));
  }
  return ok();
}

// Step 10: waits for the window's first call of the core.
void wait_for_window(SmokeState& smoke, const SmokeTiming& timing) {
  auto until = std::chrono::steady_clock::now() + timing.window_wait;
  while (!smoke.ui_called.load()) {
    if (std::chrono::steady_clock::now() >= until) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.window_wait);
      add_smoke_failure(smoke, util::format_text("the window did not call the core within {} s",
                                                 {std::to_string(seconds.count())}));
      return;
    }
    std::this_thread::sleep_for(timing.poll);
  }
}

Result<void> write_report(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(path.string() + ": cannot be written");
  out << text;
  out.close();
  if (!out) return fail(path.string() + ": cannot be written");
  return ok();
}

}  // namespace

void add_smoke_failure(SmokeState& smoke, std::string text) {
  std::lock_guard lock(smoke.mu);
  smoke.report.failures.push_back(std::move(text));
}

Result<jobs::JobDefinitionHandle> find_inbox_triage(
    const std::vector<jobs::JobDefinitionHandle>& definitions) {
  for (const auto& d : definitions) {
    if (d->manifest.id == kInboxTriage) return d;
  }
  return fail("inbox triage is missing");
}

void smoke_checks(const std::shared_ptr<SmokeState>& smoke,
                  const std::shared_ptr<approvals::ApprovalsState>& approvals,
                  const SmokeTiming& timing) {
  check_data(*smoke, approvals->data());
  check_jobs(*smoke);
  auto config_path = smoke->dir / "config.json";
  std::error_code ec;
  if (std::filesystem::exists(config_path, ec)) {
    auto done = [&]() -> Result<void> {
      TRY(config, read_smoke_config(config_path));
      return dry_run(*smoke, *approvals, approvals, config);
    }();
    if (!done) add_smoke_failure(*smoke, "dry run: " + done.error());
  }
  wait_for_window(*smoke, timing);
}

int smoke_test_outcome(const std::shared_ptr<SmokeState>& smoke,
                       const std::shared_ptr<approvals::ApprovalsState>& approvals, bool tray_built,
                       const SmokeTiming& timing) {
  record(*smoke, [&](SmokeReport& r) { r.tray = tray_built; });
  if (!tray_built) add_smoke_failure(*smoke, "the tray icon could not be built");

  // The checks run on a task of their own, so that the deadline can leave a
  // dry run that hangs behind; what they recorded by then stays.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto finished = std::make_shared<Done>();
  util::spawn("smoke-checks", [smoke, approvals, timing, finished] {
    smoke_checks(smoke, approvals, timing);
    std::lock_guard lock(finished->mu);
    finished->done = true;
    finished->cv.notify_all();
  });
  {
    std::unique_lock lock(finished->mu);
    if (!finished->cv.wait_for(lock, timing.deadline, [&] { return finished->done; })) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing.deadline);
      add_smoke_failure(*smoke, util::format_text("the checks did not finish within {} s",
                                                  {std::to_string(seconds.count())}));
      // A dry run still under way is left behind, but not its mail
      // connection: the process ends next, and its keychain entry would stay.
      remove_mail_connection(*smoke, approvals->data()).ok();
    }
  }

  // The keychain lies outside the self-test folder. Besides the mail
  // connection's entry, the connector's start stored its access key under the
  // self-test's service; it goes too (the running connector keeps its copy).
  approvals->data().secrets().delete_secret(mcp::texts::kKeyEntry).ok();

  SmokeReport copy;
  {
    std::lock_guard lock(smoke->mu);
    smoke->report.ui = smoke->ui_called.load();
    smoke->report.ok = smoke->report.failures.empty();
    copy = smoke->report;
  }
  if (!write_report(smoke->dir / "report.json", smoke_report_text(copy))) return 2;
  return copy.ok ? 0 : 1;
}

void run_smoke_test(std::shared_ptr<commands::AppHandle> app, std::shared_ptr<SmokeState> smoke,
                    std::shared_ptr<approvals::ApprovalsState> approvals, bool tray_built) {
  util::spawn("smoke-test", [app, smoke, approvals, tray_built] {
    app->exit(smoke_test_outcome(smoke, approvals, tray_built));
  });
}

}  // namespace tamsolix::app
