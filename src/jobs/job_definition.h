#pragma once

// A built-in job's definition: its job.toml (the Manifest) and the name,
// description and instructions of its SKILL.md, paired with its Job object.
// The texts are carried inside the program; a text that does not parse is a
// defect of the build.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "jobs/schedule.h"
#include "util/result.h"

namespace tamsolix::jobs {

// The trust levels, in the order their list is shown.
inline const std::vector<std::string_view> kTrustLevels = {"ask", "ask-new", "auto"};

struct Manifest {
  std::string id;
  std::vector<std::string> connectors;  // "mail", "stripe", "csv"
  bool uses_ai = false;
  Schedule default_schedule;
  std::string default_trust = "ask";
  std::uint32_t timeout_minutes = 15;  // 1 to 60
};

struct JobDefinition {
  Manifest manifest;
  std::string name;
  std::string description;
  std::string instructions;
  std::shared_ptr<Job> job;
};

// The first failure in this order: the TOML ("job.toml: ..."), the default
// schedule, the default trust, the time limit, then the SKILL.md front matter.
Result<JobDefinition> parse_job_definition(std::string_view job_toml, std::string_view skill_md,
                                           std::shared_ptr<Job> job);

}  // namespace tamsolix::jobs
