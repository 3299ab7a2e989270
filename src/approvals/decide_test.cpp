/*
 * Runs decide_approval on a database in a temporary directory, with test doubles for the sender
 * and the two channels, and checks what a decision leaves behind: the returned result, the stored
 * columns, the calls the sender got and the statuses the channels were told. The doubles are set
 * up before the decision, with an answer, a failure, a hook that runs during the send, or a gate
 * that holds the send open while other deciders try. The fixture's helpers take the database lock
 * themselves, so a test lets go of its own hold before it calls them.
 */
#include "approvals/decide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "approvals/approval_store.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using ::testing::HasSubstr;
using testing::insert_item;
using testing::item_column;
using testing::log_lines;
using testing::NewItem;

class DecideTest : public ::testing::Test {
 protected:
  // The member initialisers have run by now, so the doubles exist. telegram_ is registered before
  // ntfy_, and the test of a failing channel needs that order.
  DecideTest() {
    approvals_->register_notifier(telegram_);
    approvals_->register_notifier(ntfy_);
    approvals_->register_sender("email", sender_);
  }

  // The default "app" equals kViaWindow, which passes the claim's hand-over condition; a test of
  // that condition has to name another decider.
  Result<ApprovalItem> approve(std::int64_t id, std::string_view via = "app") {
    return decide_approval(*approvals_, id, DecideAction::kApprove, via);
  }
  Result<ApprovalItem> skip(std::int64_t id, std::string_view via = "app") {
    return decide_approval(*approvals_, id, DecideAction::kSkip, via);
  }
  // Holds the lock for this one statement. A failed ASSERT here marks the test as failed but
  // returns only from this helper, so the test body goes on.
  void sql(std::string_view statement) {
    auto db = data_->lock_db();
    auto done = db->exec(statement);
    ASSERT_TRUE(done) << done.error();
  }
  // Counts the whole table, not the rows of one item, so a test that expects 1 also proves that
  // nothing else was recorded.
  std::int64_t sent_rows() {
    auto db = data_->lock_db();
    auto st = db->prepare("SELECT COUNT(*) FROM sent");
    EXPECT_TRUE(st.ok() && st->step().ok());
    return st->int64(0);
  }
  // The statuses come in call order, so comparing the vector checks the number of announcements
  // and their outcome at once.
  std::vector<std::string> decided_statuses(testing::TestNotifier& channel) {
    std::vector<std::string> out;
    for (const auto& item : channel.decided_calls()) out.push_back(item.status);
    return out;
  }

  // Declared first and so destroyed last: the data opened under this path goes before the
  // directory object does.
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  // Only "inbox-triage" has a display name here; for another job, job_display_name gives back the
  // id.
  std::shared_ptr<ApprovalsState> approvals_ = std::make_shared<ApprovalsState>(
      data_, std::map<std::string, std::string, std::less<>>{{"inbox-triage", "Inbox triage"}});
  std::shared_ptr<testing::TestSender> sender_ = std::make_shared<testing::TestSender>();
  std::shared_ptr<testing::TestNotifier> telegram_ =
      std::make_shared<testing::TestNotifier>("telegram");
  std::shared_ptr<testing::TestNotifier> ntfy_ = std::make_shared<testing::TestNotifier>("ntfy");
};

TEST_F(DecideTest, ApprovingSendsOnceRecordsItAndTellsEveryChannel) {
  std::int64_t id = insert_item(*data_, {.stage_key = "msg:<a@b>"});
  sender_->answer_message_id("<reply-1@example.com>");

  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  EXPECT_EQ(item->decided_via, "app");
  EXPECT_TRUE(item->decided_at);
  EXPECT_FALSE(item->error);

  ASSERT_EQ(sender_->calls().size(), 1u);
  // The sender gets the item as read back after the claim and before the record, hence "sending"
  // here and "sent" in the result above.
  EXPECT_EQ(sender_->calls()[0].status, "sending");
  {
    // The block ends this hold of the lock before approve is called again below, since the claim
    // takes the same lock.
    auto db = data_->lock_db();
    auto st = db->prepare("SELECT approval_id, job_id, to_addr, message_id, stage_key FROM sent");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->int64(0), id);
    EXPECT_EQ(st->text(1), "inbox-triage");
    EXPECT_EQ(st->text(2), "ann@example.com");
    EXPECT_EQ(st->text(3), "<reply-1@example.com>");
    EXPECT_EQ(st->text(4), "msg:<a@b>");
  }
  EXPECT_EQ(decided_statuses(*telegram_), std::vector<std::string>{"sent"});
  EXPECT_EQ(decided_statuses(*ntfy_), std::vector<std::string>{"sent"});

  // The item is no longer pending, so the claim's UPDATE changes no row and approve returns the
  // refusal before it reaches the sender or announce_decision.
  auto again = approve(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This was already sent.");
  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(telegram_->decided_calls().size(), 1u) << "a refused decision is not announced";
}

// The missing address becomes '' through COALESCE in the insert, while the missing message id and
// stage key stay NULL. Without a stage key the look-up in `sent` is skipped as well.
TEST_F(DecideTest, AnItemWithoutRecipientOrMessageIdIsRecordedWithEmptyAddressAndNull) {
  std::int64_t id = insert_item(*data_, {.to_addr = std::nullopt});
  sender_->answer_message_id(std::nullopt);
  ASSERT_TRUE(approve(id, "trust-rule"));
  auto db = data_->lock_db();
  // IS NULL is evaluated in the query and read as 1 or 0, which tells a NULL from an empty string.
  auto st = db->prepare("SELECT to_addr, message_id IS NULL, stage_key IS NULL FROM sent");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->text(0), "");
  EXPECT_EQ(st->int64(1), 1);
  EXPECT_EQ(st->int64(2), 1);
}

TEST_F(DecideTest, SkippingRejectsOnceAndRefusesEveryOtherState) {
  std::int64_t id = insert_item(*data_);
  auto item = skip(id, "phone");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "rejected");
  EXPECT_EQ(item->decided_via, "phone");
  EXPECT_TRUE(item->decided_at);
  EXPECT_EQ(decided_statuses(*ntfy_), std::vector<std::string>{"rejected"});

  // Both paths update only a pending row, so a decided item changes no row and the answer is the
  // sentence for its present state.
  EXPECT_EQ(skip(id).error(), "This was already skipped.");
  EXPECT_EQ(approve(id).error(), "This was already skipped.");
  EXPECT_EQ(skip(insert_item(*data_, {.status = "expired"})).error(),
            "This expired after 7 days without an answer.");
  // With no such row the UPDATE changes nothing either, and the refusal names the id instead of a
  // state.
  EXPECT_EQ(skip(4242).error(), "item #4242 does not exist");
  EXPECT_TRUE(sender_->calls().empty());
}

// Only the claim's UPDATE asks for dry_run = 0; the one in skip looks at the status alone, so the
// owner can still clear such an item away.
TEST_F(DecideTest, ADryRunItemCanBeSkippedButNeverSent) {
  std::int64_t id = insert_item(*data_, {.dry_run = true});
  EXPECT_EQ(approve(id).error(), "This came from a dry run, so it cannot be sent.");
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_TRUE(sender_->calls().empty());
  auto skipped = skip(id);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->status, "rejected");
}

TEST_F(DecideTest, TwoDecidersRacingForOneItemSendItExactlyOnce) {
  std::int64_t id = insert_item(*data_);
  // A closed gate keeps the sender inside send(), which holds the item in "sending" for as long as
  // the checks below need.
  sender_->gate.close();
  // Filled by the other thread and read only after join(), so it needs no lock of its own.
  std::optional<Result<ApprovalItem>> first;
  std::thread winner([&] { first = approve(id, "phone"); });
  // The sender is called after the claim, so once its call is seen the item is certain to be in
  // "sending" and the refusals below do not depend on timing.
  ASSERT_TRUE(sender_->wait_for_calls(1));

  // While the first decider waits on the sender, the item is taken.
  EXPECT_EQ(approve(id).error(), "This is being sent right now.");
  EXPECT_EQ(skip(id).error(), "This is being sent right now.");
  EXPECT_EQ(edit_approval(*data_, id, "new text").error(), "This is being sent right now.");

  // The gate must open before the join, as the winner cannot return while its send is held.
  sender_->gate.open();
  winner.join();
  ASSERT_TRUE(*first) << first->error();
  EXPECT_EQ((*first)->status, "sent");
  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(sent_rows(), 1);
}

// No gate here: the eight threads meet in whatever order they get the database lock, and the
// guarded UPDATE alone picks the winner.
TEST_F(DecideTest, ManyDecidersAtOnceStillSendOnce) {
  std::int64_t id = insert_item(*data_);
  std::atomic<int> won{0};
  std::vector<std::thread> deciders;
  for (int i = 0; i < 8; ++i) {
    deciders.emplace_back([&] {
      auto r = approve(id);
      if (r) {
        ++won;
      } else {
        // A loser reads the state in a second hold of the lock, after its claim failed. By then
        // the winner may still be sending or may have recorded the item, so both sentences are
        // right.
        EXPECT_THAT(r.error(),
                    ::testing::AnyOf("This is being sent right now.", "This was already sent."));
      }
    });
  }
  for (auto& t : deciders) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(sent_rows(), 1);
}

TEST_F(DecideTest, OneStageKeyIsSentByOneItemOnly) {
  std::int64_t first = insert_item(*data_, {.stage_key = "invoice:in_1:1"});
  std::int64_t second = insert_item(*data_, {.stage_key = "invoice:in_1:1"});
  // The same key under another job: the claim compares job_id as well as stage_key, so this item
  // must not be blocked by the first.
  std::int64_t other_job =
      insert_item(*data_, {.job_id = "invoice-chasing", .stage_key = "invoice:in_1:1"});

  // Held in "sending", the first item has no row in `sent` yet. The second is refused by the
  // claim's subquery, which counts "sending" items as well as "sent" ones.
  sender_->gate.close();
  std::thread sending([&] { EXPECT_TRUE(approve(first)); });
  ASSERT_TRUE(sender_->wait_for_calls(1));
  EXPECT_EQ(approve(second).error(),
            "Another item for the same step was already sent or is being sent.");
  sender_->gate.open();
  sending.join();

  // Now the first item is "sent", the other status the subquery looks for, and the answer stays
  // the same.
  EXPECT_EQ(approve(second).error(),
            "Another item for the same step was already sent or is being sent.");
  // The second item was never claimed, so it did not pass through "sending" and back.
  EXPECT_EQ(item_column(*data_, second, "status"), "pending");
  EXPECT_TRUE(approve(other_job)) << "stage keys belong to one job";
  EXPECT_EQ(sender_->calls().size(), 2u);
}

TEST_F(DecideTest, AStageKeyAlreadyInSentGoesBackToPendingWithoutSending) {
  std::int64_t id = insert_item(*data_, {.stage_key = "invoice:in_7:2"});
  // This row has no approval behind it. The claim looks for rivals in `approvals` only and so
  // succeeds; it is stage_refusal, reading `sent` after the claim, that stops the send.
  sql("INSERT INTO sent(job_id, to_addr, stage_key) VALUES ('inbox-triage', 'x@y', "
      "'invoice:in_7:2')");

  auto item = approve(id);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "Not sent: 'invoice:in_7:2' was already sent by this job.");
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_EQ(item_column(*data_, id, "error"), item.error());
  EXPECT_EQ(item_column(*data_, id, "decided_at"), std::nullopt);
  EXPECT_EQ(item_column(*data_, id, "decided_via"), std::nullopt);
  // Unlike a refused claim, a claimed item that is put back is announced, with its status
  // "pending" again.
  EXPECT_EQ(decided_statuses(*telegram_), std::vector<std::string>{"pending"});
}

// The fixture registers a sender for "email" only, so sender_for returns null for this kind. That
// is found after the claim, which is why the item has to be put back with the reason.
TEST_F(DecideTest, AKindWithoutSenderGoesBackToPending) {
  std::int64_t id = insert_item(*data_, {.kind = "letter"});
  auto item = approve(id);
  EXPECT_EQ(item.error(),
            "Tamsolix cannot send 'letter' items yet: the connector for them is not set up.");
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_EQ(item_column(*data_, id, "error"), item.error());
}

TEST_F(DecideTest, AFailingSenderLeavesTheItemPendingAndItCanBeApprovedAgain) {
  std::int64_t id = insert_item(*data_);
  sender_->answer_error("The mail server refused the sign-in.");
  auto item = approve(id);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "The mail server refused the sign-in.");
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_EQ(item_column(*data_, id, "error"), "The mail server refused the sign-in.");
  EXPECT_EQ(item_column(*data_, id, "decided_at"), std::nullopt);
  EXPECT_EQ(item_column(*data_, id, "decided_via"), std::nullopt);
  EXPECT_EQ(decided_statuses(*ntfy_), std::vector<std::string>{"pending"});
  EXPECT_EQ(ntfy_->decided_calls()[0].error, "The mail server refused the sign-in.");
  EXPECT_EQ(sent_rows(), 0);
  EXPECT_TRUE(log_lines(*data_).empty()) << "a failed send is shown, not logged";

  // The item is pending with its decision fields cleared, so a plain second approval can claim it;
  // the sender now answers with a message id.
  sender_->answer_message_id("<ok@x>");
  auto again = approve(id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, "sent");
  EXPECT_FALSE(again->error);
  EXPECT_EQ(sender_->calls().size(), 2u);
  EXPECT_FALSE(sender_->calls()[1].error) << "the claim clears the old error";
}

TEST_F(DecideTest, ASendThatCannotBeRecordedStillEndsSentWithANote) {
  std::int64_t id = insert_item(*data_, {.stage_key = "k1"});
  // While the mail goes out, something else records the same step: the
  // insert into `sent` then breaks its unique index.
  sender_->during_send = [&](const ApprovalItem&) {
    // This takes the database lock from within send(), which relies on approve holding no lock
    // while the sender works.
    sql("INSERT INTO sent(job_id, to_addr, stage_key) VALUES ('inbox-triage', '', 'k1')");
  };
  // The failed insert rolls back the transaction, the change to "sent" included. A separate UPDATE
  // then sets "sent" together with the note, and approve still returns the item as a success.
  auto item = approve(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->status, "sent");
  ASSERT_TRUE(item->error);
  // Only the start of the database's own message is compared; the rest of its wording is left
  // open.
  EXPECT_THAT(*item->error,
              ::testing::StartsWith("Sent, but Tamsolix could not record it (UNIQUE"));
  EXPECT_THAT(*item->error, ::testing::EndsWith(")."));
  EXPECT_EQ(log_lines(*data_), std::vector<std::string>{"error approvals: #" + std::to_string(id) +
                                                        ": " + *item->error});
  EXPECT_EQ(decided_statuses(*telegram_), std::vector<std::string>{"sent"});
  // Ending in "sent" is what keeps the owner from mailing twice: with the item back in "pending",
  // this call would go to the sender.
  EXPECT_EQ(approve(id).error(), "This was already sent.");
  EXPECT_EQ(sender_->calls().size(), 1u);
}

// A database failure between the claim and the sender used to leave the item
// in "sending", refused as "being sent" until the next start although nothing
// went out. It now goes back to pending with the failure's text.
TEST_F(DecideTest, ADatabaseFailureAfterTheClaimPutsTheItemBackToPending) {
  // The stage key is needed here: without one, stage_refusal returns before it reads `sent`, and
  // the missing table would not be met until after the send.
  std::int64_t id = insert_item(*data_, {.stage_key = "k2"});
  // The claim touches `approvals` only, so it still succeeds and the failure falls between the
  // claim and the sender.
  sql("ALTER TABLE sent RENAME TO sent_elsewhere");
  auto item = approve(id);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "no such table: sent");
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_EQ(item_column(*data_, id, "error"), "no such table: sent");
  EXPECT_EQ(item_column(*data_, id, "decided_via"), std::nullopt);
  EXPECT_EQ(decided_statuses(*telegram_), std::vector<std::string>{"pending"});

  sql("ALTER TABLE sent_elsewhere RENAME TO sent");
  EXPECT_TRUE(approve(id)) << "approving again works";
}

TEST_F(DecideTest, AnItemThatCannotBeReadBackAfterTheClaimGoesBackToPending) {
  std::int64_t id = insert_item(*data_);
  // Foreign keys are off just for the next statement, which stores a run_id that names no run.
  sql("PRAGMA foreign_keys = OFF");
  // SQLite keeps text that is not a number even in an integer column. The claim does not read
  // run_id and succeeds; reading the whole item back is what fails.
  sql("UPDATE approvals SET run_id = 'not a number' WHERE id = " + std::to_string(id));
  sql("PRAGMA foreign_keys = ON");
  auto item = approve(id);
  ASSERT_FALSE(item);
  EXPECT_THAT(item.error(), HasSubstr("run_id"));
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  EXPECT_EQ(item_column(*data_, id, "error"), item.error());
}

TEST_F(DecideTest, AFailingChannelOnlyLeavesAWarnLine) {
  std::int64_t id = insert_item(*data_);
  // This channel is told first, so the call that reaches ntfy_ shows that a failure does not end
  // the round.
  telegram_->fail_decided("Telegram did not answer in time");
  auto item = skip(id);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(decided_statuses(*ntfy_), std::vector<std::string>{"rejected"})
      << "the next channel is told all the same";
  EXPECT_EQ(log_lines(*data_),
            std::vector<std::string>{"warn telegram: could not update the card for #" +
                                     std::to_string(id) + ": Telegram did not answer in time"});
}

// An item put back with the warning that its mail may already have reached
// the recipient is approved again only from the window, which shows that
// warning: the assistant's Allow sent it a second time, without it. Skipping
// stays open to every decider.
TEST_F(DecideTest, OnlyTheWindowApprovesAgainAnItemWhoseMailMayHaveArrived) {
  const std::string warning = "Tamsolix stopped while sending this mail to ann@example.com.";
  struct Case {
    std::string_view via;
    bool sends;
  };
  const Case cases[] = {{"app", true}, {"phone", false}, {"mcp", false}, {"trust-rule", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via);
    // A new item for each case. insert_item leaves the stage key NULL by default, and NULL equals
    // nothing in SQL, so an item sent in an earlier case does not block this one.
    std::int64_t id = insert_item(*data_);
    // The claim asks only whether handover_at is NULL, so 'x' does as a mark and is easy to
    // recognise when checked below. The error text plays no part in that condition.
    sql("UPDATE approvals SET handover_at = 'x', error = '" + warning +
        "' WHERE id = " + std::to_string(id));
    // The count carries over from case to case, so a refusal is checked against the count before
    // it and not against zero.
    std::size_t sends = sender_->calls().size();
    auto decided = approve(id, c.via);
    EXPECT_EQ(decided.ok(), c.sends);
    if (c.sends) {
      EXPECT_EQ(item_column(*data_, id, "status"), "sent");
      // The claim clears the old mark, so that a mark found later can only come from the new send.
      EXPECT_EQ(item_column(*data_, id, "handover_at"), std::nullopt);
      continue;
    }
    EXPECT_EQ(decided.error(),
              "Check this one in Tamsolix: the mail may already have reached them.");
    EXPECT_EQ(sender_->calls().size(), sends);
    EXPECT_EQ(item_column(*data_, id, "status"), "pending");
    EXPECT_EQ(item_column(*data_, id, "error"), warning) << "the warning is kept";
    EXPECT_EQ(item_column(*data_, id, "handover_at"), "x");
    // The UPDATE in skip does not look at handover_at, so a marked item can be rejected by any
    // decider.
    EXPECT_TRUE(skip(id, c.via)) << "skipping stays open";
  }
}

// What the decider saw is checked in the same hold of the lock as the update
// that decides: an item that is no longer so is not decided, and the answer
// is the check's own.
TEST_F(DecideTest, ADecisionForAnItemAsSeenIsTakenOnlyWhileItIsStillSo) {
  std::int64_t id = insert_item(*data_, {.body = "as seen"});
  auto seen_body = [](std::string body) -> SeenCheck {
    // The body is captured by value, because the returned check is called after seen_body has
    // ended and its parameter is gone.
    return [body](const ApprovalItem& now) -> std::optional<std::string> {
      if (now.body == body) return std::nullopt;
      return std::string("not as seen");
    };
  };
  // One item serves both rounds, since a refused decision leaves it pending. Approve asks the
  // check inside claim, skip asks it before its own UPDATE, and both return before anything is
  // announced.
  for (DecideAction action : {DecideAction::kApprove, DecideAction::kSkip}) {
    auto refused = decide_approval(*approvals_, id, action, "phone", {}, seen_body("other"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not as seen");
    EXPECT_EQ(item_column(*data_, id, "status"), "pending");
  }
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_TRUE(telegram_->decided_calls().empty()) << "nothing was decided, nothing announced";
  // The same item and decider with a matching body goes through, so the refusals above came from
  // the check alone.
  auto sent =
      decide_approval(*approvals_, id, DecideAction::kApprove, "phone", {}, seen_body("as seen"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, "sent");
}

}  // namespace
}  // namespace tamsolix::approvals
