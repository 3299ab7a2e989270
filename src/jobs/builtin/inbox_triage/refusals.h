#pragma once

// Telling a refusal of one message from a provider that refuses everything.
// The provider answers 400 to a message its filter dislikes, but also to a
// parameter it does not take, a key it does not know or credits run out; a
// 200 without usable text can be either too. Nor does an earlier accepted
// request prove anything: a provider may take the first draft of a run and
// run out of credits on the second. So a refusal is laid on the message only
// when the provider (of that role) takes the AI check's small request of
// harmless text right after it. One check serves every later refusal of the
// role with the same text in the run; a refusal worded otherwise is checked
// again.

#include <map>
#include <string>
#include <vector>

#include "ai/roles.h"
#include "jobs/job.h"

namespace tamsolix::jobs::triage {

class RefusalJudge {
 public:
  // For a lone request of `role` that was refused with `refusal`: ok when
  // the fault is that request's own; else the run's error (`refusal`, the
  // provider's sentence, or what stopped the check itself).
  Result<void, RunError> lay_on_message(RunContext& ctx, ai::AiRole role, const RunError& refusal);

 private:
  // Per role, the refusal texts after which the provider took harmless text.
  std::map<ai::AiRole, std::vector<std::string>> shown_;
};

}  // namespace tamsolix::jobs::triage
