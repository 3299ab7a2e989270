#pragma once

// The self-test's report, written as report.json in the self-test folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tamsolix::app {

// The processor family this program was built for, from the compiler.
inline constexpr const char* kBuildArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#elif defined(__loongarch64)
    "loongarch64";
#else
    "unknown";
#endif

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
  std::string arch = kBuildArch;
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
