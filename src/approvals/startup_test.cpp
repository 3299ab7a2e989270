/*
 * Runs reset_interrupted_sends once over a test database and checks what becomes of the items left
 * in "sending". The table gives each item its recipient, hand-over mark, kept Sent copy and stage
 * key, together with the status and error it must end with. The setup writes these rows first,
 * then gives every item decision fields, so that clearing them and keeping them can be told apart
 * afterwards. One more item, already "sent", shows that the reset leaves other statuses alone. The
 * final check reads the log, where the outcome that could not be recorded must appear.
 */
#include "approvals/startup.h"

#include <gtest/gtest.h>

#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using testing::insert_item;
using testing::item_column;

// Gives nullopt when `sent` has no row for the item. A row whose message_id is NULL comes back as
// "<null>", so a record without an id cannot pass for a missing record.
std::optional<std::string> sent_message_id(store::DataState& data, std::int64_t id) {
  auto db = data.lock_db();
  auto st = db->prepare("SELECT coalesce(message_id, '<null>') FROM sent WHERE approval_id = ?1");
  st->bind_all(id);
  if (!*st->step()) return std::nullopt;
  return st->text(0);
}

TEST(ResetInterruptedSends, SettlesEachItemLeftSendingByWhatItsMailReached) {
  testing::TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  // The expected texts are written out here instead of being taken from texts.h, so a change of
  // wording there fails the test.
  const std::string may_have_reached_bob =
      "Tamsolix stopped while sending this mail to bob@example.org; it may already have reached "
      "them. Check with them before approving it again.";
  const std::string nothing_sent =
      "Tamsolix stopped before this mail was handed to the mail server; nothing was sent.";
  struct Case {
    std::string_view name;
    std::optional<std::string> to;
    bool handed_over;                  // its message had begun to go out
    std::optional<std::string> kept;   // the Message-ID of a kept Sent copy
    std::optional<std::string> stage;  // its stage key, already in `sent` for another item
    std::string want_status;
    std::optional<std::string> want_error;
  };
  // The case whose record fails has to stay last, because the log check below takes its id from
  // sending.back(). The recipient with a line break expects the same text as the plain one, since
  // it is put on one line before it is filled in. The braces in "o'neil{}" come from the value, so
  // they must come out as they went in.
  const Case cases[] = {
      {"handed over", "bob@example.org", true, {}, {}, "pending", may_have_reached_bob},
      {"handed over to a recipient on two lines, as the mail was addressed",
       " bob@example.org\r\n ",
       true,
       {},
       {},
       "pending",
       may_have_reached_bob},
      {"handed over: a quote and braces stay text",
       "o'neil{}@example.org",
       true,
       {},
       {},
       "pending",
       "Tamsolix stopped while sending this mail to o'neil{}@example.org; it may already have "
       "reached them. Check with them before approving it again."},
      {"handed over, no recipient",
       std::nullopt,
       true,
       {},
       {},
       "pending",
       "Tamsolix stopped while sending this; it may already have reached the recipient. Check "
       "with them before approving it again."},
      {"not handed over", "bob@example.org", false, {}, {}, "pending", nothing_sent},
      {"not handed over, no recipient", std::nullopt, false, {}, {}, "pending", nothing_sent},
      {"a kept Sent copy: the server took it",
       "bob@example.org",
       true,
       "<k1.tamsolix@example.com>",
       {},
       "sent",
       std::nullopt},
      {"a kept Sent copy whose record cannot be written: sent with the note", "bob@example.org",
       true, "<k2.tamsolix@example.com>", "stage-1", "sent",
       "Sent, but Tamsolix could not record it (UNIQUE constraint failed: sent.job_id, "
       "sent.stage_key)."},
  };
  // Runs parallel to `cases`: sending[i] is the id of the item made from cases[i].
  std::vector<std::int64_t> sending;
  for (const auto& c : cases) {
    auto id = insert_item(*data, {.to_addr = c.to, .stage_key = c.stage, .status = "sending"});
    sending.push_back(id);
    auto db = data->lock_db();
    if (c.handed_over) {
      // Any value but NULL would do, since the reset only asks whether handover_at IS NOT NULL.
      ASSERT_TRUE(db->run("UPDATE approvals SET handover_at = 'x' WHERE id = ?1", id));
    }
    if (c.kept) {
      ASSERT_TRUE(
          db->run("INSERT INTO sent_copies(approval_id, connection_id, message_id, message) "
                  "VALUES (?1, 1, ?2, 'x')",
                  id, *c.kept));
    }
  }
  // The reset selects on status = 'sending', so this item must keep its status, its decision and
  // its empty error.
  std::int64_t sent = insert_item(*data, {.to_addr = "carol@example.org", .status = "sent"});
  {
    // This block releases the database lock before reset_interrupted_sends takes it. The clash
    // needs job_id and stage_key both to match, so the job named here has to be the one
    // insert_item gives its items.
    auto db = data->lock_db();
    // The stage key of the last case is already in `sent`, so its record fails.
    ASSERT_TRUE(db->run(
        "INSERT INTO sent(job_id, to_addr, stage_key) VALUES ('inbox-triage', '', 'stage-1')"));
    // Has no WHERE clause on purpose: the decision fields are set on all items, so a NULL found
    // later can only come from the reset.
    ASSERT_TRUE(db->run(
        "UPDATE approvals SET decided_at = '2024-01-01T00:00:00.000Z', decided_via = 'phone'"));
  }

  reset_interrupted_sends(*data);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::int64_t id = sending[i];
    EXPECT_EQ(item_column(*data, id, "status"), c.want_status);
    EXPECT_EQ(item_column(*data, id, "error"), c.want_error);
    if (c.want_status == "pending") {
      EXPECT_EQ(item_column(*data, id, "decided_at"), std::nullopt);
      EXPECT_EQ(item_column(*data, id, "decided_via"), std::nullopt);
      // The mark stays with the warning: the phone must not approve it again.
      EXPECT_EQ(item_column(*data, id, "handover_at").has_value(), c.handed_over);
      // An item put back to pending must leave no row in `sent`.
      EXPECT_EQ(sent_message_id(*data, id), std::nullopt);
    } else {
      // Recorded as the decision left it.
      EXPECT_EQ(item_column(*data, id, "decided_via"), "phone");
      // When the record fails there is no row with this item's Message-ID to compare, so that case
      // is judged by its error text and log line.
      if (!c.want_error) {
        EXPECT_EQ(sent_message_id(*data, id), c.kept);
      }
    }
  }
  EXPECT_EQ(item_column(*data, sent, "status"), "sent");
  EXPECT_EQ(item_column(*data, sent, "decided_via"), "phone");
  EXPECT_EQ(item_column(*data, sent, "error"), std::nullopt);
  // The record that could not be written left its error line.
  bool logged = false;
  // The line joins the level and source given to log_line with the note from kLogItemNote, "#{}:
  // {}". One matching line is enough, whatever else was logged.
  for (const auto& line : testing::log_lines(*data))
    logged |= line.starts_with("error approvals: #" + std::to_string(sending.back()) +
                               ": Sent, but Tamsolix could not record it");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tamsolix::approvals
