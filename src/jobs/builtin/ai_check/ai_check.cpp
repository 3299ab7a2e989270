#include "jobs/builtin/ai_check/ai_check.h"

#include "jobs/ask_ai.h"
#include "jobs/run_items.h"
#include "util/text.h"

namespace tamsolix::jobs {
std::string ai_check_summary(std::string_view model, std::string_view text, std::uint64_t ms,
                             std::optional<double> cost_usd) {
  std::string cost = cost_usd ? "$" + util::format_fixed(*cost_usd, 4) : "price unknown";
  std::string summary = std::string(model) + " answered in " +
                        util::format_fixed(static_cast<double>(ms) / 1000.0, 1) + " s (" + cost + ")";
  if (text.find("ready") != std::string_view::npos) return summary + ".";
  return summary + ", but said \"" + std::string(text) + "\" instead of \"ready\".";
}

RunOutcome AiCheck::run(RunContext& ctx) {
  TRY(answer,
      ask_ai(ctx, ai::AiRole::kFast, std::nullopt, std::string(kReadyPrompt), kReadyMaxTokens));
  const std::string& model = answer.completion.model;
  std::string text(util::trim_unicode_space(answer.completion.text));
  Json payload = Json::object();
  payload["model"] = model;
  payload["text"] = text;
  payload["ms"] = answer.ms;
  payload["costUsd"] = or_null(answer.cost_usd);
  TRY_VOID(record_item(*ctx.data, ctx.run_id, "ai-answer", std::nullopt, payload));

  return ai_check_summary(model, text, answer.ms, answer.cost_usd);
}

}  // namespace tamsolix::jobs
