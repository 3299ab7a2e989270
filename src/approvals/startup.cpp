#include "approvals/startup.h"

#include <string>
#include <vector>

#include "approvals/decide.h"
#include "approvals/texts.h"
#include "store/log.h"
#include "util/text.h"

namespace tamsolix::approvals {
namespace {

struct LeftSending {
  std::int64_t id = 0;
  std::optional<std::string> to;
  bool handed_over = false;                 // its message had begun to go out
  std::optional<std::string> kept_message;  // the Message-ID of its kept Sent copy
};

// The recipient as the sender addressed it: on one line, single blanks.
std::string may_have_arrived_text(const std::optional<std::string>& to) {
  std::string recipient = to ? util::one_line(*to) : std::string();
  if (recipient.empty()) return std::string(texts::kStoppedWhileSendingNoRecipient);
  return util::format_text(texts::kStoppedWhileSending, {recipient});
}

Result<std::vector<LeftSending>> left_sending(store::Database& db) {
  TRY(st, db.prepare("SELECT a.id, a.to_addr, a.handover_at IS NOT NULL, "
                     "(SELECT c.message_id FROM sent_copies c WHERE c.approval_id = a.id "
                     "ORDER BY c.id DESC LIMIT 1) "
                     "FROM approvals a WHERE a.status = 'sending' ORDER BY a.id"));
  std::vector<LeftSending> out;
  while (true) {
    TRY(row, st.step());
    if (!row) return out;
    out.push_back({st.int64(0), st.optional_text(1), st.int64(2) != 0, st.optional_text(3)});
  }
}

}  // namespace

void reset_interrupted_sends(store::DataState& data) {
  std::vector<std::string> notes;
  {
    auto db = data.lock_db();
    auto items = left_sending(*db);
    if (!items) return;
    for (const auto& item : *items) {
      // A kept Sent copy is written only once the server took the message:
      // the mail went out, and sending it again would deliver it twice.
      if (item.kept_message) {
        if (auto note = record_sent_locked(*db, item.id, item.kept_message))
          notes.push_back(util::format_text(texts::kLogItemNote, {std::to_string(item.id), *note}));
        continue;
      }
      std::string error = item.handed_over ? may_have_arrived_text(item.to)
                                           : std::string(texts::kStoppedBeforeHandover);
      // The hand-over mark stays: it tells the phone not to approve the item.
      db->run(
            "UPDATE approvals SET status = 'pending', decided_at = NULL, decided_via = NULL, "
            "error = ?2 WHERE id = ?1 AND status = 'sending'",
            item.id, error)
          .ok();
    }
  }
  for (const auto& note : notes) store::log_line(data, "error", "approvals", note);
}

}  // namespace tamsolix::approvals
