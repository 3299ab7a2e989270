/*
 * Tests reading, listing and editing items directly against a test store, together with the
 * sentences that explain a refusal. Rows come from insert_item, and SQL is used where a test needs
 * a state that helper does not offer, such as a wrong column type or hundreds of rows. An edit is
 * checked both by its answer and by the stored row, because a refused edit must leave the text as
 * it was.
 */
#include "approvals/approval_store.h"

#include <gtest/gtest.h>

#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using testing::insert_item;
using testing::item_column;
using testing::NewItem;

class ApprovalStoreTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs it. A failure here ends this helper, not the test that
  // called it.
  void set_status(std::int64_t id, std::string_view status) {
    auto db = data_->lock_db();
    ASSERT_TRUE(db->run("UPDATE approvals SET status = ?2 WHERE id = ?1", id, status));
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
};

TEST_F(ApprovalStoreTest, ReadsEveryColumnAndWritesTheWindowsJson) {
  // Fields not named keep the defaults of NewItem, which is where the job, the pending status and
  // the missing run come from.
  std::int64_t id = insert_item(*data_, {.to_addr = std::nullopt, .subject = "S", .body = "B"});
  auto item = get_approval(*data_, id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->job_id, "inbox-triage");
  EXPECT_EQ(item->status, "pending");
  EXPECT_FALSE(item->run_id);
  EXPECT_EQ(item->meta_json, "{}");
  EXPECT_EQ(item->notified_json, "{}");
  // The time differs with each run, so only the UTC mark at its end is checked.
  EXPECT_TRUE(item->created_at.ends_with("Z"));

  Json j = approval_to_json(*item);
  // Collected in the object's own order, so the comparison covers the order of the keys as well as
  // their names. A new key in approval_to_json has to be added here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "jobId", "runId", "kind", "toAddr", "subject", "body",
                                      "metaJson", "status", "createdAt", "decidedAt", "decidedVia",
                                      "dryRun", "error", "stageKey", "notifiedJson"}));
  EXPECT_TRUE(j["runId"].is_null());
  EXPECT_TRUE(j["toAddr"].is_null());
  EXPECT_TRUE(j["stageKey"].is_null());
  EXPECT_EQ(j["dryRun"], Json(false));
  // A JSON string holding two characters, not an empty object.
  EXPECT_EQ(j["metaJson"], Json("{}"));
  EXPECT_EQ(j["notifiedJson"], Json("{}"));
}

TEST_F(ApprovalStoreTest, AnyNonZeroDryRunReadsAsTrueAndAWrongTypeIsAReadFailure) {
  std::int64_t id = insert_item(*data_);
  {
    auto db = data_->lock_db();
    // 7 is a valid integer for the reader, and the conversion to bool takes everything but 0 as
    // true.
    ASSERT_TRUE(db->run("UPDATE approvals SET dry_run = 7 WHERE id = ?1", id));
  }
  EXPECT_TRUE(get_approval(*data_, id)->dry_run);
  {
    auto db = data_->lock_db();
    // With foreign keys on, SQLite could refuse a run_id that names no run. They are switched on
    // again right after the update, so later statements are checked as before.
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = OFF"));
    // SQLite keeps text that is no number as text even in an integer column, so this reaches the
    // reader as a wrong type.
    ASSERT_TRUE(db->run("UPDATE approvals SET run_id = 'abc' WHERE id = ?1", id));
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON"));
  }
  auto item = get_approval(*data_, id);
  ASSERT_FALSE(item);
  EXPECT_NE(item.error().find("run_id"), std::string::npos) << item.error();
}

TEST_F(ApprovalStoreTest, UnknownIdDoesNotExist) {
  auto item = get_approval(*data_, 42);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "item #42 does not exist");
}

TEST_F(ApprovalStoreTest, ListFiltersNewestFirstAndComparesEmptyFilters) {
  std::int64_t a = insert_item(*data_, {.job_id = "invoice-chasing"});
  std::int64_t b = insert_item(*data_, {.job_id = "inbox-triage"});
  std::int64_t c = insert_item(*data_, {.job_id = "invoice-chasing", .status = "sent"});
  // A dry run is listed like any other pending item, so d appears in the pending results below.
  std::int64_t d = insert_item(*data_, {.job_id = "invoice-chasing", .dry_run = true});

  // Reduces a list to its ids, so that one comparison covers both which items match and their
  // order.
  auto ids = [&](std::optional<std::string> status, std::optional<std::string> job) {
    auto items = list_approvals(*data_, status, job);
    EXPECT_TRUE(items) << items.error();
    std::vector<std::int64_t> out;
    for (const auto& i : *items) out.push_back(i.id);
    return out;
  };
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector<std::int64_t>{d, c, b, a}));
  // b drops out by its job and c by its status.
  EXPECT_EQ(ids("pending", "invoice-chasing"), (std::vector<std::int64_t>{d, a}));
  EXPECT_EQ(ids("pending", std::nullopt), (std::vector<std::int64_t>{d, b, a}));
  // An empty filter is a value to compare, not an absent one, and no row here has an empty status
  // or job.
  EXPECT_EQ(ids("", std::nullopt), std::vector<std::int64_t>{});
  EXPECT_EQ(ids(std::nullopt, ""), std::vector<std::int64_t>{});
}

TEST_F(ApprovalStoreTest, ListGivesAtMostFiveHundred) {
  // The INSERT below does not go through insert_item, so the job its rows refer to is created
  // first.
  testing::insert_job(*data_, "inbox-triage");
  {
    auto db = data_->lock_db();
    // Counts from 1 to 501 and inserts one row for each number, one more than kListLimit.
    ASSERT_TRUE(
        db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
                 "INSERT INTO approvals(job_id, kind) SELECT 'inbox-triage', 'email' FROM n"));
  }
  auto items = list_approvals(*data_, std::nullopt, std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 500u);
  // The limit cuts at the old end: 501 down to 2 are listed and id 1 is left out.
  EXPECT_EQ(items->front().id, 501);
}

TEST_F(ApprovalStoreTest, EditKeepsTheBodyAsGivenAndClearsTheError) {
  std::int64_t id = insert_item(*data_);
  {
    auto db = data_->lock_db();
    // handover_at stays NULL, so this is an ordinary error, which an edit clears. With a handover
    // time set, the edit would keep it.
    ASSERT_TRUE(db->run("UPDATE approvals SET error = 'boom' WHERE id = ?1", id));
  }
  auto item = edit_approval(*data_, id, "  New text \n");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->body, "  New text \n");
  EXPECT_FALSE(item->error);
}

TEST_F(ApprovalStoreTest, EditRefusesBlankTextWithoutTouchingTheItem) {
  std::int64_t id = insert_item(*data_, {.body = "Keep me"});
  // The bytes C2 A0 are a no-break space in UTF-8. Trimming ASCII white space alone would leave
  // them and accept this text as not empty.
  auto item = edit_approval(*data_, id, " \n\t\xC2\xA0 ");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "The text cannot be empty.");
  EXPECT_EQ(item_column(*data_, id, "body"), "Keep me");
}

TEST_F(ApprovalStoreTest, RefusalExplainsEveryState) {
  // Each case gives the item to insert and the exact sentence expected; the name only marks the
  // case in a failure message.
  struct Case {
    std::string_view name;
    NewItem item;
    std::string_view want;
  } cases[] = {
      {"sent", {.status = "sent"}, "This was already sent."},
      {"sending", {.status = "sending"}, "This is being sent right now."},
      {"rejected", {.status = "rejected"}, "This was already skipped."},
      {"expired", {.status = "expired"}, "This expired after 7 days without an answer."},
      {"pending with a stage key",
       {.stage_key = "inv-1:1"},
       "Another item for the same step was already sent or is being sent."},
      {"pending without a stage key", {}, "This item is pending."},
      {"unknown status word", {.status = "approved"}, "This item is approved."},
      {"dry run whatever its status",
       {.status = "expired", .dry_run = true},
       "This came from a dry run, so it cannot be sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own row. The one with a stage key is refused although no other row has
    // that key, as refusal_text does not search for one.
    std::int64_t id = insert_item(*data_, c.item);
    EXPECT_EQ(refusal_text(*data_, id), c.want);
  }
  EXPECT_EQ(refusal_text(*data_, 9999), "item #9999 does not exist");
}

TEST_F(ApprovalStoreTest, EditOfADecidedItemGivesTheRefusalAndChangesNothing) {
  std::int64_t sent = insert_item(*data_, {.body = "old"});
  set_status(sent, "sent");
  std::int64_t skipped = insert_item(*data_, {.body = "old"});
  set_status(skipped, "rejected");
  // Two reasons apply to this item, expired and dry run, and the dry run must be the one reported.
  std::int64_t expired_dry = insert_item(*data_, {.status = "expired", .dry_run = true});
  // The UPDATE asks only for a pending status, so a dry run can still be edited although it cannot
  // be sent.
  std::int64_t pending_dry = insert_item(*data_, {.dry_run = true});

  EXPECT_EQ(edit_approval(*data_, sent, "new").error(), "This was already sent.");
  EXPECT_EQ(edit_approval(*data_, skipped, "new").error(), "This was already skipped.");
  EXPECT_EQ(edit_approval(*data_, expired_dry, "new").error(),
            "This came from a dry run, so it cannot be sent.");
  // No row changes for an unknown id, and refusal_text passes on the error of its own read.
  EXPECT_EQ(edit_approval(*data_, 777, "new").error(), "item #777 does not exist");
  EXPECT_EQ(item_column(*data_, sent, "body"), "old");
  EXPECT_EQ(item_column(*data_, skipped, "body"), "old");
  auto dry = edit_approval(*data_, pending_dry, "new");
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(dry->body, "new");
}

}  // namespace
}  // namespace tamsolix::approvals
