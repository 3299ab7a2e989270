#pragma once

// Telling a refusal of one message from a provider that refuses everything.
// The provider answers 400 to a message its filter dislikes, but also to a
// parameter it does not take, a key it does not know or credits run out; a
// 200 without usable text can be either too. A refusal is laid on the
// message only when the provider (of that role) accepted another request of
// the same run, or, with none, accepts now the AI check's small request of
// harmless text.

#include "ai/roles.h"
#include "jobs/job.h"

namespace tamsolix::jobs::triage {

class RefusalJudge {
 public:
  // A request of `role` was answered in this run.
  void accepted(ai::AiRole role);

  // For a lone request of `role` that was refused with `refusal`: ok when
  // the fault is that request's own; else the run's error (`refusal`, the
  // provider's sentence, or what stopped the check itself).
  Result<void, RunError> lay_on_message(RunContext& ctx, ai::AiRole role, const RunError& refusal);

 private:
  bool& accepted_flag(ai::AiRole role);
  bool fast_ = false;
  bool strong_ = false;
};

}  // namespace tamsolix::jobs::triage
