/*
 * Tests how announcing an item tells the registered channels and records in notified_json what
 * they answer. A test usually inserts a row, sets what the two test channels will answer, runs the
 * announcement and then checks the recorded calls, the column or the log. Telegram is registered
 * before ntfy, and that order matters where one channel fails or is slow while the other still has
 * to be served.
 */
#include "approvals/announce.h"

#include <gtest/gtest.h>

#include <thread>

#include "approvals/decide.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using testing::insert_item;
using testing::item_column;
using testing::log_lines;

class AnnounceTest : public ::testing::Test {
 protected:
  AnnounceTest() {
    approvals_->register_notifier(telegram_);
    approvals_->register_notifier(ntfy_);
  }

  // Parses the column, so spacing does not count in a comparison. The row must exist and the
  // column must hold JSON.
  Json kept(std::int64_t id) { return Json::parse(*item_column(*data_, id, "notified_json")); }

  // Members are built in this order and destroyed in reverse: the store needs the directory's
  // path, and approvals_ needs the store.
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<testing::MemorySecretStore>());
  // Only inbox-triage has a display name, so an item of another job is announced under its job id.
  std::shared_ptr<ApprovalsState> approvals_ = std::make_shared<ApprovalsState>(
      data_, std::map<std::string, std::string, std::less<>>{{"inbox-triage", "Inbox triage"}});
  std::shared_ptr<testing::TestNotifier> telegram_ =
      std::make_shared<testing::TestNotifier>("telegram");
  std::shared_ptr<testing::TestNotifier> ntfy_ = std::make_shared<testing::TestNotifier>("ntfy");
  const Json card_ = Json::parse(R"({"chat": 5551, "message": 17})");
};

TEST_F(AnnounceTest, KeepsWhatEachChannelAnswersUnderItsName) {
  std::int64_t id = insert_item(*data_);
  telegram_->keep(card_);
  ntfy_->keep(Json(true));
  announce_new_approval(*approvals_, id);

  ASSERT_EQ(telegram_->new_calls().size(), 1u);
  EXPECT_EQ(telegram_->new_calls()[0].job_name, "Inbox triage");
  EXPECT_EQ(telegram_->new_calls()[0].item.id, id);
  // Compared as raw text: telegram stands before ntfy, against the alphabet, so the order of the
  // channels is checked as well.
  EXPECT_EQ(*item_column(*data_, id, "notified_json"),
            R"({"telegram":{"chat":5551,"message":17},"ntfy":true})");
}

TEST_F(AnnounceTest, ChannelsThatKeepNothingLeaveAnEmptyObject) {
  std::int64_t id = insert_item(*data_);
  {
    // A new row already holds {}, so without this older value an announcement that wrote nothing
    // would pass too.
    auto db = data_->lock_db();
    ASSERT_TRUE(
        db->run("UPDATE approvals SET notified_json = '{\"ntfy\":true}' WHERE id = ?1", id));
  }
  announce_new_approval(*approvals_, id);
  EXPECT_EQ(*item_column(*data_, id, "notified_json"), "{}");
}

TEST_F(AnnounceTest, ASecondAnnouncementReplacesWhatTheFirstKept) {
  std::int64_t id = insert_item(*data_);
  telegram_->keep(card_);
  ntfy_->keep(Json(true));
  announce_new_approval(*approvals_, id);
  // Telegram keeps nothing the second time. Its card from the first round must go, which a merge
  // into the old object would not do.
  telegram_->keep(std::nullopt);
  ntfy_->keep(Json(true));
  announce_new_approval(*approvals_, id);
  EXPECT_EQ(*item_column(*data_, id, "notified_json"), R"({"ntfy":true})");
}

TEST_F(AnnounceTest, AFailingChannelIsLoggedAndTheNextOneStillHears) {
  std::int64_t id = insert_item(*data_, {.job_id = "custom-job"});
  telegram_->fail_new("not paired");
  ntfy_->keep(Json(true));
  announce_new_approval(*approvals_, id);
  // The whole log is compared, so the successful ntfy call must not have added a line.
  EXPECT_EQ(log_lines(*data_), std::vector<std::string>{"warn telegram: could not notify about #" +
                                                        std::to_string(id) + ": not paired"});
  ASSERT_EQ(ntfy_->new_calls().size(), 1u);
  EXPECT_EQ(ntfy_->new_calls()[0].job_name, "custom-job") << "no display name: the id";
  EXPECT_EQ(kept(id), Json::parse(R"({"ntfy":true})"));
}

TEST_F(AnnounceTest, AnUnknownItemIsNotAnnounced) {
  announce_new_approval(*approvals_, 99);
  announce_decision(*approvals_, 99);
  EXPECT_TRUE(telegram_->new_calls().empty());
  EXPECT_TRUE(telegram_->decided_calls().empty());
}

// The card reference used to be stored only after every channel had answered:
// a decision taken while ntfy was still slow found no card to edit, and the
// phone kept live buttons. It is now stored as soon as Telegram answers.
TEST_F(AnnounceTest, ADecisionWhileALaterChannelIsSlowFindsTheCard) {
  std::int64_t id = insert_item(*data_);
  telegram_->keep(card_);
  ntfy_->keep(Json(true));
  // Closed before the thread starts, or ntfy could answer before the decision is made.
  ntfy_->new_gate.close();
  std::thread announcing([&] { announce_new_approval(*approvals_, id); });
  // Once ntfy has been called, Telegram has already answered. Deciding earlier could run ahead of
  // the card being stored.
  ASSERT_TRUE(ntfy_->wait_for_new_calls(1));

  // A skip needs no sender, and this fixture registers none.
  auto skipped = decide_approval(*approvals_, id, DecideAction::kSkip, "app");
  ASSERT_TRUE(skipped) << skipped.error();
  ASSERT_EQ(telegram_->decided_calls().size(), 1u);
  EXPECT_EQ(Json::parse(telegram_->decided_calls()[0].notified_json)["telegram"], card_);

  // The announcing thread waits at this gate, so join would not return while it is closed.
  ntfy_->new_gate.open();
  announcing.join();
  EXPECT_EQ(kept(id), Json::parse(R"({"telegram":{"chat":5551,"message":17},"ntfy":true})"));
}

}  // namespace
}  // namespace tamsolix::approvals
