#pragma once

// The registry of built-in jobs: their embedded job.toml and SKILL.md texts
// parsed and paired with their Job objects. Built once at start-up (and once
// by the self-test); immutable and shared read-only afterwards.

#include <memory>
#include <string_view>
#include <vector>

#include "jobs/job_definition.h"

namespace tamsolix::jobs {

using JobDefinitionHandle = std::shared_ptr<const JobDefinition>;

// The built-in definitions in their fixed order. A text that does not parse
// is a defect of the build: "built-in job definition: " and the error text,
// which stops start-up.
Result<std::vector<JobDefinitionHandle>> builtin_jobs();

// An embedded text by its path below src/jobs/builtin ("ai_check/job.toml");
// empty when there is none.
std::string_view builtin_job_text(std::string_view path);

}  // namespace tamsolix::jobs
