#include "approvals/startup.h"

#include "approvals/texts.h"

namespace tamsolix::approvals {

void reset_interrupted_sends(store::DataState& data) {
  // The text is part of the statement: the reset takes no parameters. It holds
  // no quote, so it can stand inside the SQL literal as it is.
  static_assert(texts::kStoppedWhileSending.find('\'') == std::string_view::npos);
  auto db = data.lock_db();
  db->exec(
        "UPDATE approvals SET status = 'pending', decided_at = NULL, decided_via = NULL, "
        "error = '" +
        std::string(texts::kStoppedWhileSending) + "' WHERE status = 'sending'")
      .ok();
}

}  // namespace tamsolix::approvals
