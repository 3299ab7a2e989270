/*
 * Tests the approval commands through a caller that takes a command name and JSON arguments, as
 * the window would, so argument checks, the decision and the JSON answer are covered together. The
 * fixture connects one ApprovalsState to a test store, a test sender for "email" and one test
 * channel. The tests then compare the answer with the stored row and with what the sender and the
 * channel were told.
 */
#include "approvals/approval_commands.h"

#include <gtest/gtest.h>

#include "approvals/approvals_state.h"
#include "support/approval_doubles.h"
#include "support/command_call.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using testing::insert_item;
using testing::item_column;

class ApprovalCommandsTest : public ::testing::Test {
 protected:
  // The state is handed to the caller under its own type; without that, a command fails before it
  // reads its arguments, as the last test shows.
  ApprovalCommandsTest() {
    approvals_->register_notifier(channel_);
    approvals_->register_sender("email", sender_);
    commands_.states().manage(approvals_);
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  // No display names are needed here, since no test looks at the job name a channel receives.
  std::shared_ptr<ApprovalsState> approvals_ =
      std::make_shared<ApprovalsState>(data_, std::map<std::string, std::string, std::less<>>{});
  std::shared_ptr<testing::TestSender> sender_ = std::make_shared<testing::TestSender>();
  std::shared_ptr<testing::TestNotifier> channel_ =
      std::make_shared<testing::TestNotifier>("telegram");
  testing::CommandCaller commands_;
};

TEST_F(ApprovalCommandsTest, ListWithoutArgumentsFiltersNothing) {
  std::int64_t a = insert_item(*data_, {.job_id = "inbox-triage"});
  // Differs from the first item in job and dry_run but is pending as well, so the status filter
  // below must return both.
  std::int64_t b = insert_item(*data_, {.job_id = "invoice-chasing", .dry_run = true});
  std::int64_t c = insert_item(*data_, {.status = "sent"});

  auto all = commands_.call("approvals_list");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  // Newest first: the item inserted last has the highest id.
  EXPECT_EQ((*all)[0]["id"], c);

  // A null argument counts as an absent filter. If it were compared as a value, neither of the two
  // jobs would match.
  auto pending = commands_.call("approvals_list", {{"status", "pending"}, {"job", nullptr}});
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0]["id"], b);
  EXPECT_EQ((*pending)[0]["dryRun"], true);
  EXPECT_EQ((*pending)[1]["id"], a);
}

TEST_F(ApprovalCommandsTest, DecideSkipsAndApprovesThroughTheOneDecisionPath) {
  std::int64_t skipped = insert_item(*data_);
  auto item = commands_.call("approvals_decide", {{"id", skipped}, {"action", "skip"}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ((*item)["status"], "rejected");
  EXPECT_EQ((*item)["decidedVia"], "app");

  std::int64_t sent = insert_item(*data_);
  item = commands_.call("approvals_decide", {{"id", sent}, {"action", "approve"}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ((*item)["status"], "sent");
  EXPECT_EQ(sender_->calls().size(), 1u);
  // One call for the skip and one for the approval, while the sender was called for the approval
  // alone.
  EXPECT_EQ(channel_->decided_calls().size(), 2u);
}

TEST_F(ApprovalCommandsTest, DecideRefusesAnUnknownActionBeforeDeciding) {
  std::int64_t id = insert_item(*data_);
  // Action words are compared exactly, so the capital letter is enough to make this one unknown.
  auto item = commands_.call("approvals_decide", {{"id", id}, {"action", "Approve"}});
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(),
            "invalid args `action` for command `approvals_decide`: unknown variant `Approve`, "
            "expected `approve` or `skip`");
  // The action is read before decide_approval is called, so a bad word leaves the item pending and
  // nothing is sent.
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_TRUE(sender_->calls().empty());
}

TEST_F(ApprovalCommandsTest, ApproveManyReportsEachIdInOrderAndGoesOnAfterFailures) {
  std::int64_t dry = insert_item(*data_, {.dry_run = true});
  std::int64_t good = insert_item(*data_);
  std::int64_t failing = insert_item(*data_, {.to_addr = "bob@example.com"});
  // The hook runs while an item is being sent and sets the error only for the failing one. The
  // good item comes first in the list, so it is sent before any error is set.
  sender_->during_send = [&](const ApprovalItem& item) {
    if (item.id == failing) sender_->answer_error("The mail server is unreachable.");
  };
  // The call itself succeeds although three of the four ids fail. 999 was never inserted, and the
  // order differs from the order of insertion to show that the answer follows the list.
  auto pairs = commands_.call("approvals_approve_many", {{"ids", {good, dry, 999, failing}}});
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(*pairs,
            Json::parse("[[" + std::to_string(good) + ",null],[" + std::to_string(dry) +
                        ",\"This came from a dry run, so it cannot be sent.\"],"
                        "[999,\"item #999 does not exist\"],[" +
                        std::to_string(failing) + ",\"The mail server is unreachable.\"]]"));
  EXPECT_EQ(item_column(*data_, good, "status"), "sent");
  // A failed send leaves the item pending, so it can be approved again.
  EXPECT_EQ(item_column(*data_, failing, "status"), "pending");

  auto empty = commands_.call("approvals_approve_many", {{"ids", Json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
}

TEST_F(ApprovalCommandsTest, EditingADecidedItemIsRefusedAndKeepsItsText) {
  std::int64_t id = insert_item(*data_, {.body = "Original"});
  // The skip sets the status to rejected. The edit's UPDATE asks for a pending row, changes none,
  // and refusal_text supplies the sentence.
  ASSERT_TRUE(commands_.call("approvals_decide", {{"id", id}, {"action", "skip"}}));
  auto edited = commands_.call("approvals_edit", {{"id", id}, {"body", "Changed"}});
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "This was already skipped.");
  EXPECT_EQ(item_column(*data_, id, "body"), "Original");

  std::int64_t open = insert_item(*data_);
  edited = commands_.call("approvals_edit", {{"id", open}, {"body", "Changed"}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["body"], "Changed");
  // The channels hear of the new text (a phone card would approve it), of
  // the refused edit nothing.
  ASSERT_TRUE(channel_->wait_for_changed_calls(1));
  // approvals_edit reaches announce_change only after edit_approval has succeeded, so the one call
  // must belong to the open item.
  auto told = channel_->changed_calls();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].id, open);
  EXPECT_EQ(told[0].body, "Changed");
}

// A 20 MB text was stored as it was; the page then stopped calling while it
// read it back with every poll.
TEST_F(ApprovalCommandsTest, AnEditBeyondWhatAMailCanHoldIsRefusedAndAMegabyteGoes) {
  // The refused edit must leave this item pending with its text, because the second edit below
  // uses it again.
  std::int64_t id = insert_item(*data_, {.body = "Original"});
  auto edited =
      commands_.call("approvals_edit", {{"id", id}, {"body", std::string(20'000'000, 'a')}});
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), "The text is too long: at most 1048576 bytes.");
  EXPECT_EQ(item_column(*data_, id, "body"), "Original");

  // 1,000,000 bytes is 48,576 below the limit of 1,048,576, so this text must be stored in full.
  std::string megabyte(1'000'000, 'b');
  edited = commands_.call("approvals_edit", {{"id", id}, {"body", megabyte}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(item_column(*data_, id, "body"), megabyte);
}

// A plain TEST without the fixture, whose constructor would register the state. The field `a` in
// the message is the state key the command asks for.
TEST(ApprovalCommandsWithoutState, NameTheMissingState) {
  testing::CommandCaller commands;
  auto r = commands.call("approvals_list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "state not managed for field `a` on command `approvals_list`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace tamsolix::approvals
