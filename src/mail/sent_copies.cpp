#include "mail/sent_copies.h"

namespace tamsolix::mail {

Result<std::int64_t> keep_sent_copy(store::DataState& data, const SentCopy& copy) {
  auto db = data.lock_db();
  TRY_VOID(
      db->run("INSERT INTO sent_copies(approval_id, connection_id, message_id, message) "
              "VALUES (?1, ?2, ?3, ?4)",
              copy.item_id, copy.connection_id, copy.message_id, copy.message));
  return db->last_insert_rowid();
}

std::vector<SentCopy> kept_sent_copies(store::DataState& data) {
  auto db = data.lock_db();
  auto st = db->prepare(
      "SELECT id, approval_id, connection_id, message_id, message FROM sent_copies ORDER BY id");
  if (!st) return {};
  std::vector<SentCopy> out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) return out;
    out.push_back({st->int64(0), st->int64(1), st->int64(2), st->text(3), st->text(4)});
  }
}

void forget_sent_copy(store::DataState& data, std::int64_t row) {
  auto db = data.lock_db();
  // While its item is not yet recorded "sent" the row is that item's proof
  // that the mail went out (a start settles such an item by it): it stays,
  // and the next start finds its copy filed and lets it go.
  db->run(
        "DELETE FROM sent_copies WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM approvals a "
        "WHERE a.id = sent_copies.approval_id AND a.status = 'sending')",
        row)
      .ok();
}

}  // namespace tamsolix::mail
