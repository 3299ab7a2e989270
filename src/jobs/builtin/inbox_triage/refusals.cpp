#include "jobs/builtin/inbox_triage/refusals.h"

#include "jobs/ask_ai.h"

namespace tamsolix::jobs::triage {

void RefusalJudge::accepted(ai::AiRole role) { accepted_flag(role) = true; }

bool& RefusalJudge::accepted_flag(ai::AiRole role) {
  return role == ai::AiRole::kStrong ? strong_ : fast_;
}

Result<void, RunError> RefusalJudge::lay_on_message(RunContext& ctx, ai::AiRole role,
                                                    const RunError& refusal) {
  if (accepted_flag(role)) return {};
  auto check = ask_ai(ctx, role, std::nullopt, std::string(kReadyPrompt), kReadyMaxTokens);
  if (!check) {
    // Paused at the monthly cap or stopped: that is the run's outcome.
    if (check.error().kind == RunError::Kind::kPaused) return fail(std::move(check).error());
    return fail(refusal);
  }
  accepted(role);
  return {};
}

}  // namespace tamsolix::jobs::triage
