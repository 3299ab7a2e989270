/*
 * Tests the address and topic rules as tables of inputs, and setup, test push and disconnect
 * against a store with a keychain and a local ntfy peer. The rule tests need no fixture. The
 * others run on NtfySetupTest, which opens a store in its own directory and disconnects ntfy
 * afterwards, and they check both halves of a connection: the row and its keychain entry.
 */
#include "notify/ntfy_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notify/ntfy.h"
#include "peers/ntfy_peer.h"
#include "store/connections.h"
#include "support/test_support.h"

namespace tamsolix::notify {
namespace {

// Both rule texts are spelled out here, so a change of their wording in the code fails these
// tests.
constexpr std::string_view kServerRule = "The ntfy server address must start with https://";
constexpr std::string_view kTopicRule =
    "The topic must be 16-64 letters, digits, - or _. Use the suggested one: anyone who knows it "
    "can read the pushes.";

TEST(NtfyServerRule, AcceptsHttpsAndPlainHttpOnlyToThisComputer) {
  struct Case {
    std::string_view name;
    std::string_view given;
    std::optional<std::string_view> stored;  // none: refused
  } cases[] = {
      {"empty is the public service", "  ", "https://ntfy.sh"},
      {"trailing slashes removed", "https://ntfy.example.com///", "https://ntfy.example.com"},
      {"blanks around removed", " https://ntfy.example.com/ \n", "https://ntfy.example.com"},
      {"localhost with a port", "http://localhost:8080", "http://localhost:8080"},
      {"loopback address", "http://127.0.0.1", "http://127.0.0.1"},
      {"loopback with a path", "http://127.0.0.1:2586/ntfy/", "http://127.0.0.1:2586/ntfy"},
      {"another computer over http", "http://192.168.1.20", std::nullopt},
      {"scheme in capitals", "HTTPS://ntfy.sh", std::nullopt},
      {"not http at all", "ftp://ntfy.example.com", std::nullopt},
      // A prefix test let these carry the topic in the clear to another host.
      {"a name that starts with localhost", "http://localhost.example.net", std::nullopt},
      {"a name that starts with the loopback address", "http://127.0.0.1.nip.io", std::nullopt},
      {"user info naming another host", "http://localhost:80@example.net", std::nullopt},
      {"a colon without port", "http://localhost:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = normalize_ntfy_server(c.given);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.stored);
    } else {
      // The streamed value is read only when the check fails, and then there is an address to
      // show.
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error(), kServerRule);
    }
  }
}

// The lengths sit on both sides of each limit. The inputs with a dot, a space or non-ASCII letters
// are 19 to 22 bytes long, so only the character check can refuse them.
TEST(NtfyTopicRule, AcceptsSixteenToSixtyFourSafeCharacters) {
  struct Case {
    std::string_view name;
    std::string given;
    std::optional<std::string> stored;
  } cases[] = {
      {"16 characters", std::string(16, 'a'), std::string(16, 'a')},
      {"64 characters", std::string(64, 'Z'), std::string(64, 'Z')},
      {"15 characters", std::string(15, 'a'), std::nullopt},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"a dot inside", "tamsolix.0123456789", std::nullopt},
      {"a space inside", "tamsolix 0123456789", std::nullopt},
      {"letters beyond ASCII", "tamsolix-\xC3\xA4\xC3\xB6\xC3\xBC-012345", std::nullopt},
      {"blanks around removed", "  my_topic-0123456789\t", "my_topic-0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = normalize_ntfy_topic(c.given);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.stored);
    } else {
      EXPECT_EQ(r.error(), kTopicRule);
    }
  }
}

// Two equal topics would need all 20 random characters to match, so a failure here points to the
// random bytes or their use rather than to chance.
TEST(SuggestNtfyTopic, GivesAFreshTopicThatPassesTheRule) {
  auto a = suggest_ntfy_topic();
  auto b = suggest_ntfy_topic();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_THAT(*a, ::testing::MatchesRegex("tamsolix-[a-z0-9]{20}"));
  // A suggested topic comes back through ntfy_setup, which applies this rule; one that broke it
  // could not be stored.
  EXPECT_TRUE(normalize_ntfy_topic(*a));
}

class NtfySetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped at the keychain check, and data_ is still null
    // then. The topics lie in the keychain and not in the temporary directory, so they have to be
    // removed explicitly.
    if (data_) ntfy_disconnect(*data_).ok();
  }
  std::vector<store::Connection> ntfy_rows() {
    auto all = store::load_connections(*data_);
    EXPECT_TRUE(all) << all.error();
    std::vector<store::Connection> out;
    // EXPECT_TRUE goes on after a failure, and ASSERT_TRUE cannot be used in a function that
    // returns a value, hence the early return before `all` is read.
    if (!all) return out;
    for (auto& c : *all)
      if (c.kind == "ntfy") out.push_back(c);
    return out;
  }

  // Declared before data_, so it is destroyed after the fixture has let go of the store inside it.
  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
};

// An empty server is stored as the public service, and the topic loses its blanks before it
// reaches the keychain. Comparing the whole config_json also shows that the topic is not in the
// row.
TEST_F(NtfySetupTest, StoresTheServerInTheRowAndTheTopicInTheKeychain) {
  auto done = ntfy_setup(*data_, "", " tamsolix-abcdefghij0123456789 ");
  ASSERT_TRUE(done) << done.error();
  auto rows = ntfy_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "ntfy");
  EXPECT_EQ(rows[0].config_json, R"({"server":"https://ntfy.sh"})");
  EXPECT_EQ(*data_->secrets().get_secret(*rows[0].secret_ref),
            std::optional<std::string>("tamsolix-abcdefghij0123456789"));
  auto config = load_ntfy_config(*data_);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->server, "https://ntfy.sh");
  EXPECT_EQ((*config)->topic, "tamsolix-abcdefghij0123456789");
}

// In the first call both values are bad and only the server's text comes back, which shows the
// order of the checks.
TEST_F(NtfySetupTest, TheServerIsCheckedBeforeTheTopicAndNothingIsStored) {
  EXPECT_EQ(ntfy_setup(*data_, "http://example.com", "short").error(), kServerRule);
  EXPECT_EQ(ntfy_setup(*data_, "https://example.com", "short").error(), kTopicRule);
  EXPECT_TRUE(ntfy_rows().empty());
}

TEST_F(NtfySetupTest, SettingUpAgainLeavesOnlyTheNewerConnection) {
  ASSERT_TRUE(ntfy_setup(*data_, "https://one.example", "first-topic-0123456789"));
  // Read before the second setup, which removes the row that names this keychain entry.
  std::string old_entry = *ntfy_rows()[0].secret_ref;
  ASSERT_TRUE(ntfy_setup(*data_, "https://two.example", "second-topic-0123456789"));
  auto rows = ntfy_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].config_json, R"({"server":"https://two.example"})");
  EXPECT_EQ(*data_->secrets().get_secret(old_entry), std::nullopt);
}

TEST_F(NtfySetupTest, TestPushesOnlyWhenSetUp) {
  peers::NtfyPeer peer;
  EXPECT_EQ(ntfy_test(*data_).error(), "ntfy is not set up.");
  // Counts every request, so the failure above must have come without any traffic.
  EXPECT_TRUE(peer.http().requests().empty());

  ASSERT_TRUE(ntfy_setup(*data_, peer.base_url(), "tamsolix-test-0123456789"));
  auto done = ntfy_test(*data_);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(peer.pushes().size(), 1u);
  EXPECT_EQ(peer.pushes()[0].title, "Tamsolix");
  EXPECT_EQ(peer.pushes()[0].message, "Test: pushes from Tamsolix arrive here.");

  peer.refuse_with(429);
  EXPECT_EQ(ntfy_test(*data_).error(), "the ntfy server answered HTTP 429");
}

// Two rows are added directly to the store, because ntfy_setup would remove the first when adding
// the second.
TEST_F(NtfySetupTest, DisconnectRemovesEveryConnectionAndItsTopic) {
  EXPECT_TRUE(ntfy_disconnect(*data_)) << "nothing to remove is fine";
  ASSERT_TRUE(
      store::add_connection(*data_, "ntfy", "ntfy", "{}", std::string("topic-one-0123456789")));
  ASSERT_TRUE(
      store::add_connection(*data_, "ntfy", "ntfy", "{}", std::string("topic-two-0123456789")));
  // Copied before the disconnect: afterwards no row names the keychain entries checked below.
  auto rows = ntfy_rows();
  ASSERT_TRUE(ntfy_disconnect(*data_));
  EXPECT_TRUE(ntfy_rows().empty());
  for (const auto& row : rows)
    EXPECT_EQ(*data_->secrets().get_secret(*row.secret_ref), std::nullopt);
}

}  // namespace
}  // namespace tamsolix::notify
