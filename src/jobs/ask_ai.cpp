#include "jobs/ask_ai.h"

#include <charconv>

#include "ai/ai_error.h"
#include "ai/completion.h"
#include "ai/provider.h"
#include "ai/spend.h"
#include "jobs/texts.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

RunError from_ai_error(const ai::AiError& e) {
  std::string text = ai::ai_error_text(e);
  if (e.is_cap_reached()) return RunError::paused(std::move(text));
  RunError error = RunError::failed(std::move(text));
  // A request the provider rejected may be refused for what it holds, except
  // for 402: a provider out of credits answers it to every request alike.
  // (Keys, rates and server faults have kinds of their own, never kRejected.)
  bool out_of_credits = e.status == 402;
  error.input_refused = (e.kind == ai::AiErrorKind::kRejected && !out_of_credits) ||
                        e.kind == ai::AiErrorKind::kUnreadable;
  return error;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::string>> parse_model_override(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view id_text = util::trim_unicode_space(text.substr(0, colon));
  std::string_view model = util::trim_unicode_space(text.substr(colon + 1));
  if (model.empty()) return std::nullopt;
  // One optional sign, then digits only; from_chars checks the range but
  // takes no "+".
  std::string_view digits = id_text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  if (id_text.front() == '+') id_text.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (ec != std::errc() || end != id_text.data() + id_text.size()) return std::nullopt;
  return std::pair(id, std::string(model));
}

Result<ai::AiAnswer, RunError> ask_ai(RunContext& ctx, ai::AiRole role,
                                      const std::optional<std::string>& system,
                                      const std::string& prompt, std::uint32_t max_tokens) {
  if (ctx.stop.stop_requested()) return fail(RunError::failed(std::string(kRunStopped)));
  const auto& override_text = role == ai::AiRole::kFast ? ctx.model_fast : ctx.model_strong;
  auto chosen = override_text ? parse_model_override(*override_text) : std::nullopt;
  if (!chosen) {
    auto choice = ai::load_role_choice(*ctx.data, role);
    if (!choice) return fail(RunError::failed(std::move(choice).error()));
    if (!*choice) return fail(RunError::failed(std::string(kNoAiChosen)));
    chosen = std::pair((*choice)->connection_id, (*choice)->model);
  }
  auto provider = ai::load_ai_connection(*ctx.data, chosen->first);
  if (!provider) return fail(RunError::failed(std::move(provider).error()));
  if (auto capped = ai::check_monthly_cap(*ctx.data, *provider); !capped) {
    return fail(from_ai_error(capped.error()));
  }
  auto request = ai::build_completion_request(chosen->second, system, prompt, max_tokens);
  auto answer =
      ai::request_completion(*ctx.data, *provider, request, ctx.job_id, ai::kFirstWait, ctx.stop);
  if (!answer) return fail(from_ai_error(answer.error()));
  return std::move(*answer);
}

}  // namespace tamsolix::jobs
