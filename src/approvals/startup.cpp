#include "approvals/startup.h"

#include <string>
#include <utility>
#include <vector>

#include "approvals/texts.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

// The recipient as the sender addressed it: on one line, single blanks.
std::string stopped_text(const std::optional<std::string>& to) {
  std::string recipient = to ? util::one_line(*to) : std::string();
  if (recipient.empty()) return std::string(texts::kStoppedWhileSendingNoRecipient);
  return util::format_text(texts::kStoppedWhileSending, {recipient});
}

Result<std::vector<std::pair<std::int64_t, std::optional<std::string>>>> left_sending(
    store::Database& db) {
  TRY(st, db.prepare("SELECT id, to_addr FROM approvals WHERE status = 'sending'"));
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
  while (true) {
    TRY(row, st.step());
    if (!row) return out;
    out.emplace_back(st.int64(0), st.optional_text(1));
  }
}

}  // namespace

void reset_interrupted_sends(store::DataState& data) {
  auto db = data.lock_db();
  auto items = left_sending(*db);
  if (!items) return;
  for (const auto& [id, to] : *items) {
    db->run(
          "UPDATE approvals SET status = 'pending', decided_at = NULL, decided_via = NULL, "
          "error = ?2 WHERE id = ?1 AND status = 'sending'",
          id, stopped_text(to))
        .ok();
  }
}

}  // namespace tamsolix::approvals
