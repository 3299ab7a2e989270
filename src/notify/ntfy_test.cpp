/*
 * Tests what reaches an ntfy server when an approval item is announced, decided or summed up in a
 * digest, and what the caller gets when a push cannot go out. NtfyTest registers an NtfyNotifier
 * with an ApprovalsState, so announcements take the path they take in the program, while other
 * tests call send_ntfy_push directly. A local peer records the pushes, and the notified_json
 * column shows what was kept.
 */
#include "notify/ntfy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "approvals/announce.h"
#include "approvals/decide.h"
#include "notify/ntfy_settings.h"
#include "peers/ntfy_peer.h"
#include "store/connections.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::notify {
namespace {

using ::testing::HasSubstr;
using testing::insert_item;
using testing::item_column;
using ::testing::Not;

// 29 characters, all of them allowed, so ntfy_setup stores it unchanged.
constexpr std::string_view kTopic = "tamsolix-0123456789abcdefghij";

class NtfyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    ntfy_ = std::make_shared<NtfyNotifier>(data_);
    // Gives the job id its display name, which the push titles below carry.
    approvals_ = std::make_shared<approvals::ApprovalsState>(
        data_, std::map<std::string, std::string, std::less<>>{{"inbox-triage", "Inbox triage"}});
    // Without this, announce_new_approval would not reach ntfy_.
    approvals_->register_notifier(ntfy_);
  }
  void TearDown() override {
    if (data_) ntfy_disconnect(*data_).ok();
  }

  // Returns void because ASSERT_TRUE needs that.
  void set_up_ntfy(const std::string& server) {
    auto done = ntfy_setup(*data_, server, kTopic);
    ASSERT_TRUE(done) << done.error();
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  std::shared_ptr<NtfyNotifier> ntfy_;
  std::shared_ptr<approvals::ApprovalsState> approvals_;
  peers::NtfyPeer peer_;
};

// Covers the whole path: the announcement finds the registered notifier, the push goes to the
// peer, and the value true is kept under the channel's name.
TEST_F(NtfyTest, ANewItemIsPushedWithItsJobAndSubjectAndKeepsTrue) {
  set_up_ntfy(peer_.base_url());
  std::int64_t id = insert_item(*data_, {.subject = "Re: invoice 7"});
  approvals::announce_new_approval(*approvals_, id);

  ASSERT_EQ(peer_.pushes().size(), 1u);
  const auto push = peer_.pushes()[0];
  EXPECT_EQ(push.topic, kTopic);
  EXPECT_EQ(push.title, "Tamsolix: Inbox triage");
  EXPECT_EQ(push.message, "Waiting for your OK: Re: invoice 7. Open Tamsolix to approve.");
  EXPECT_EQ(push.tags, "inbox_tray");
  EXPECT_EQ(push.user_agent, std::nullopt) << "ntfy pushes carry no user agent of ours";
  EXPECT_EQ(item_column(*data_, id, "notified_json"), R"({"ntfy":true})");
}

// The kind, here "email", takes the place of the subject in the message.
TEST_F(NtfyTest, AnItemWithoutSubjectIsNamedByItsKind) {
  set_up_ntfy(peer_.base_url());
  std::int64_t id = insert_item(*data_, {.subject = std::nullopt});
  approvals::announce_new_approval(*approvals_, id);
  ASSERT_EQ(peer_.pushes().size(), 1u);
  EXPECT_EQ(peer_.pushes()[0].message, "Waiting for your OK: email. Open Tamsolix to approve.");
}

// Not being set up is an answer of false and not a failure. The announcement then leaves
// notified_json at "{}", so the item does not count as pushed.
TEST_F(NtfyTest, NotSetUpSendsNothingAndKeepsNothing) {
  std::int64_t id = insert_item(*data_);
  auto pushed = send_ntfy_push(*data_, "t", "b");
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_FALSE(*pushed);
  approvals::announce_new_approval(*approvals_, id);
  EXPECT_EQ(item_column(*data_, id, "notified_json"), "{}");
  EXPECT_TRUE(peer_.http().requests().empty());
}

// The rows are added directly, since ntfy_setup would leave only one to choose from. Both hold the
// same topic, so only the peer that was reached tells which row was used.
TEST_F(NtfyTest, TheNewestNtfyConnectionIsUsed) {
  peers::NtfyPeer older;
  ASSERT_TRUE(store::add_connection(
      *data_, "ntfy", "ntfy", R"({"server":")" + older.base_url() + R"("})", std::string(kTopic)));
  ASSERT_TRUE(store::add_connection(
      *data_, "ntfy", "ntfy", R"({"server":")" + peer_.base_url() + R"("})", std::string(kTopic)));
  ASSERT_TRUE(send_ntfy_push(*data_, "t", "b"));
  EXPECT_EQ(peer_.pushes().size(), 1u);
  EXPECT_TRUE(older.pushes().empty());
}

TEST_F(NtfyTest, ARefusedPushIsAWarnLineAndTheCallerGoesOn) {
  set_up_ntfy(peer_.base_url());
  peer_.refuse_with(403);
  std::int64_t id = insert_item(*data_);
  EXPECT_EQ(send_ntfy_push(*data_, "t", "b").error(), "the ntfy server answered HTTP 403");
  approvals::announce_new_approval(*approvals_, id);
  // Exactly one line although two pushes were refused: the announcement logs its failure, while
  // send_ntfy_push only returns it.
  EXPECT_EQ(testing::log_lines(*data_),
            std::vector<std::string>{"warn ntfy: could not notify about #" + std::to_string(id) +
                                     ": the ntfy server answered HTTP 403"});
  EXPECT_EQ(item_column(*data_, id, "notified_json"), "{}");
}

TEST_F(NtfyTest, TransportFailuresNameNeitherTheAddressNorTheTopic) {
  // The address of a peer that is destroyed at the end of the block, so nothing answers there when
  // the push is sent.
  std::string dead_server;
  {
    peers::NtfyPeer gone;
    dead_server = gone.base_url();
  }
  set_up_ntfy(dead_server);
  auto pushed = send_ntfy_push(*data_, "t", "b");
  ASSERT_FALSE(pushed);
  EXPECT_THAT(pushed.error(), ::testing::StartsWith("could not reach the ntfy server: "));
  EXPECT_THAT(pushed.error(), Not(HasSubstr(std::string(kTopic))));
  EXPECT_THAT(pushed.error(), Not(HasSubstr("127.0.0.1")));
}

// ntfy_setup puts a server in each row it stores, so this one is added by hand. The empty address
// fails with the same opening text as a server that cannot be reached.
TEST_F(NtfyTest, ASettingWithoutServerCannotFormTheAddress) {
  ASSERT_TRUE(store::add_connection(*data_, "ntfy", "ntfy", "{}", std::string(kTopic)));
  auto pushed = send_ntfy_push(*data_, "t", "b");
  ASSERT_FALSE(pushed);
  EXPECT_THAT(pushed.error(), ::testing::StartsWith("could not reach the ntfy server: "));
  EXPECT_THAT(pushed.error(), Not(HasSubstr(std::string(kTopic))));
}

// The row stays while its keychain entry is deleted. A push treats that as a failure and not as
// ntfy being unset, so the loss does not pass unnoticed.
TEST_F(NtfyTest, ALostTopicIsReportedOnEveryPush) {
  auto id = store::add_connection(*data_, "ntfy", "ntfy", "{}", std::string(kTopic));
  ASSERT_TRUE(id);
  ASSERT_TRUE(data_->secrets().delete_secret(store::connection_entry(*id)));
  EXPECT_EQ(send_ntfy_push(*data_, "t", "b").error(),
            "the ntfy topic is missing from the keychain");
}

TEST_F(NtfyTest, DecisionsPushNothing) {
  set_up_ntfy(peer_.base_url());
  std::int64_t id = insert_item(*data_);
  ASSERT_TRUE(approvals::decide_approval(*approvals_, id, approvals::DecideAction::kSkip, "app"));
  // Counts requests and not just pushes, so other traffic to the peer would fail the test too.
  EXPECT_TRUE(peer_.http().requests().empty());
}

// The notifier does not shorten the 5000 characters, and the exact comparison of the message shows
// that the digest's full text was not added.
TEST_F(NtfyTest, ADigestPushesOnlyItsSummaryWhateverItsLength) {
  set_up_ntfy(peer_.base_url());
  std::string summary(5000, 's');
  auto delivered = ntfy_->send_digest("Inbox triage", "the full digest text", summary, {});
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_TRUE(*delivered);
  ASSERT_EQ(peer_.pushes().size(), 1u);
  EXPECT_EQ(peer_.pushes()[0].title, "Tamsolix: Inbox triage");
  EXPECT_EQ(peer_.pushes()[0].message, summary);
}

}  // namespace
}  // namespace tamsolix::notify
