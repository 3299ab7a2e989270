#include "jobs/builtin/inbox_triage/refusals.h"

#include <algorithm>

#include "jobs/ask_ai.h"

namespace tamsolix::jobs::triage {

Result<void, RunError> RefusalJudge::lay_on_message(RunContext& ctx, ai::AiRole role,
                                                    const RunError& refusal) {
  std::vector<std::string>& shown = shown_[role];
  if (std::find(shown.begin(), shown.end(), refusal.text) != shown.end()) return {};
  auto check = ask_ai(ctx, role, std::nullopt, std::string(kReadyPrompt), kReadyMaxTokens);
  if (!check) {
    // Paused at the monthly cap or stopped: that is the run's outcome.
    if (check.error().kind == RunError::Kind::kPaused) return fail(std::move(check).error());
    return fail(refusal);
  }
  shown.push_back(refusal.text);
  return {};
}

}  // namespace tamsolix::jobs::triage
