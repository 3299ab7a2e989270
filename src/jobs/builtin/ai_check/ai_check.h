#pragma once

// The ai-check job: once a day it asks the AI of the `fast` role for one
// word, so that an expired key or a removed model shows up before a real job
// runs into it. It sends and proposes nothing and keeps no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job.h"

namespace tamsolix::jobs {

class AiCheck : public Job {
 public:
  // One AI call and one "ai-answer" item. An answer other than "ready" still
  // passes (the AI answered); the summary says what came back.
  RunOutcome run(RunContext& ctx) override;
};

// "{model} answered in {s:.1} s ({cost})." with the cost as "$" and four
// decimals or "price unknown"; when the trimmed answer lacks "ready" the
// summary also says what came back.
std::string ai_check_summary(std::string_view model, std::string_view text, std::uint64_t ms,
                             std::optional<double> cost_usd);

}  // namespace tamsolix::jobs
