/*
 * Joins three sources into the list of built-in jobs: a table of folders and factories, the
 * embedded files, and the definition parser. For each table entry, builtin_jobs looks up the
 * folder's two texts and hands them to the parser with a new Job object.
 */
#include "jobs/builtin_jobs.h"

#include <cstddef>
#include <functional>
#include <string>

#include "jobs/builtin/ai_check/ai_check.h"
#include "jobs/builtin/inbox_triage/inbox_triage.h"
#include "jobs/builtin/invoice_chasing/invoice_chasing.h"
#include "util/embedded_file.h"

namespace tamsolix::jobs {
namespace embedded {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

namespace {

struct BuiltinEntry {
  std::string_view folder;  // below src/jobs/builtin
  std::function<std::shared_ptr<Job>()> make_job;
};

// In the order the job list and start-up use.
const std::vector<BuiltinEntry>& builtin_entries() {
  static const std::vector<BuiltinEntry> entries = {
      {"ai_check", [] { return std::make_shared<AiCheck>(); }},
      {"inbox_triage", [] { return std::make_shared<InboxTriage>(); }},
      {"invoice_chasing", [] { return std::make_shared<InvoiceChasing>(); }},
  };
  return entries;
}

}  // namespace

std::string_view builtin_job_text(std::string_view path) {
  for (std::size_t i = 0; i < embedded::kFileCount; ++i) {
    const auto& f = embedded::kFiles[i];
    // The null test comes first because a string_view cannot be compared with a null name. The
    // result points into the embedded bytes without copying, and its length comes from size, not
    // from a terminator.
    if (f.name && path == f.name) return {reinterpret_cast<const char*>(f.data), f.size};
  }
  return {};
}

Result<std::vector<JobDefinitionHandle>> builtin_jobs() {
  std::vector<JobDefinitionHandle> out;
  for (const auto& entry : builtin_entries()) {
    std::string folder(entry.folder);
    auto definition =
        parse_job_definition(builtin_job_text(folder + "/job.toml"),
                             builtin_job_text(folder + "/SKILL.md"), entry.make_job());
    // One bad definition fails the whole call, so no caller gets a partial list.
    if (!definition) return fail("built-in job definition: " + definition.error());
    out.push_back(std::make_shared<const JobDefinition>(std::move(*definition)));
  }
  return out;
}

}  // namespace tamsolix::jobs
