#pragma once

// A job's call to the AI: the job's own model for the role when it has a
// well-formed one, else the owner's choice for the role; the monthly cap for a
// provider that is not on this computer; then one completion call, which
// records usage and cost under the job's id. Dry runs call the AI too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/completion_types.h"
#include "ai/roles.h"
#include "jobs/job.h"

namespace tamsolix::jobs {

// Blocks on the run's task; gives up soon after the run's stop is requested.
// The cap pauses the run (Paused with the cap's sentence); every other failure
// is Failed with its sentence, "no AI is chosen yet: pick one under AI" when
// neither an override nor a role choice names a model.
Result<ai::AiAnswer, RunError> ask_ai(RunContext& ctx, ai::AiRole role,
                                      const std::optional<std::string>& system,
                                      const std::string& prompt, std::uint32_t max_tokens);

// The AI check's request: a few words no provider refuses for what they say,
// and a small answer.
inline constexpr std::string_view kReadyPrompt = "Reply with the single word: ready";
inline constexpr std::uint32_t kReadyMaxTokens = 16;

// A job's model override "<connection id>:<model>": the id a signed 64-bit
// decimal (an optional sign, digits only) and the model not empty, both
// trimmed. Anything else is none and the role's choice is used instead.
std::optional<std::pair<std::int64_t, std::string>> parse_model_override(std::string_view text);

}  // namespace tamsolix::jobs
