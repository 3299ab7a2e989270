#include "app/smoke_report.h"

namespace tamsolix::app {
Json smoke_report_json(const SmokeReport& r) {
  Json j = Json::object();
  j["version"] = r.version;
  j["os"] = r.os;
  j["arch"] = r.arch;
  j["schemaVersion"] = or_null(r.schema_version);
  j["startupError"] = or_null(r.startup_error);
  j["keychain"] = or_null(r.keychain);
  j["keychainMessage"] = or_null(r.keychain_message);
  j["jobs"] = r.jobs;
  j["tray"] = r.tray;
  j["ui"] = r.ui;
  if (r.dry_run) {
    Json d = Json::object();
    d["status"] = r.dry_run->status;
    d["summary"] = or_null(r.dry_run->summary);
    d["error"] = or_null(r.dry_run->error);
    d["drafts"] = r.dry_run->drafts;
    j["dryRun"] = std::move(d);
  } else {
    j["dryRun"] = nullptr;
  }
  j["failures"] = r.failures;
  j["ok"] = r.ok;
  return j;
}

std::string smoke_report_text(const SmokeReport& report) {
  return smoke_report_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tamsolix::app
