#pragma once

// The self-test's report, written as report.json in the self-test folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tamsolix::app {

// The outcome of the self-test's dry run of the inbox triage.
struct DryRunResult {
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::uint64_t drafts = 0;  // approval items the dry run proposed
};

struct SmokeReport {
  std::string version;
  std::string os = "linux";
  std::string arch = "x86_64";
  std::optional<std::uint32_t> schema_version;
  std::optional<std::string> startup_error;
  std::optional<bool> keychain;
  std::optional<std::string> keychain_message;
  std::vector<std::string> jobs;
  bool tray = false;
  bool ui = false;
  std::optional<DryRunResult> dry_run;
  std::vector<std::string> failures;  // in the order found
  bool ok = false;
};

// Keys in the report's fixed order.
Json smoke_report_json(const SmokeReport& report);
// Two spaces per level, one key per line, no line feed after the closing brace.
std::string smoke_report_text(const SmokeReport& report);

}  // namespace tamsolix::app
