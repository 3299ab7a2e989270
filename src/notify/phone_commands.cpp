/*
 * Registers the commands the window's phone section calls. Each one fetches its notifier and
 * arguments from Params, hands them to the status or settings functions and turns the outcome into
 * JSON. TRY ends a command with the failure text when a state or argument cannot be had, before
 * anything is changed.
 */
#include "notify/phone_commands.h"

#include "commands/command_registry.h"
#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "notify/phone_status.h"
#include "notify/telegram/telegram_notifier.h"

namespace tamsolix::notify {
namespace {

using commands::Params;
using commands::RunMode;

// Commands answer with JSON, so a success without a value becomes null.
Result<Json> null_or_failure(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return Json(nullptr);
}

}  // namespace

void register_phone_commands(commands::CommandRegistry& registry) {
  registry.add("phone_status", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(tg, p.state<telegram::TelegramNotifier>("tg"));
    TRY(nt, p.state<NtfyNotifier>("nt"));
    return phone_status(*tg, *nt);
  });
  // Needs only the random source; the commands that use the store or the server run as tasks.
  registry.add("ntfy_suggest_topic", RunMode::kAtOnce, [](Params&) -> Result<Json> {
    TRY(topic, suggest_ntfy_topic());
    return Json(topic);
  });
  registry.add("ntfy_setup", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(nt, p.state<NtfyNotifier>("nt"));
    TRY(server, p.text("server"));
    TRY(topic, p.text("topic"));
    return null_or_failure(ntfy_setup(nt->data(), server, topic));
  });
  // Passes no stop token on, so only an answer, a failure or the push time limit ends the wait.
  registry.add("ntfy_test", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(nt, p.state<NtfyNotifier>("nt"));
    return null_or_failure(ntfy_test(nt->data()));
  });
  registry.add("ntfy_disconnect", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(nt, p.state<NtfyNotifier>("nt"));
    return null_or_failure(ntfy_disconnect(nt->data()));
  });
}

}  // namespace tamsolix::notify
