/*
 * Offers a run's digest to each registered channel in turn and gathers the names of those that
 * delivered it.
 */
#include "jobs/run_digest.h"

#include "approvals/approvals_state.h"
#include "jobs/texts.h"
#include "store/log.h"

namespace tamsolix::jobs {

std::vector<std::string> send_run_digest(RunContext& ctx, std::string_view title,
                                         std::string_view text, std::string_view summary) {
  std::vector<std::string> delivered;
  if (ctx.dry_run) return delivered;
  for (const auto& channel : ctx.approvals->notifier_list()) {
    auto sent = channel->send_digest(title, text, summary, ctx.stop);
    if (!sent) {
      // An error is logged and the loop goes on; false, as from a channel not set up, is passed
      // over silently.
      store::log_line(*ctx.data, "warn", channel->name(), digest_failed(sent.error()));
    } else if (*sent) {
      delivered.push_back(channel->name());
    }
  }
  return delivered;
}

}  // namespace tamsolix::jobs
