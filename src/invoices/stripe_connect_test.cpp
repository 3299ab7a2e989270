#include "invoices/stripe_connect.h"

#include <gtest/gtest.h>

#include <thread>

#include "invoices/stripe.h"
#include "invoices/texts.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::invoices {
namespace {

using peers::PeerResponse;

constexpr char kRestrictedTest[] = "rk_test_51ConnectStandin000000";
constexpr char kSecretLive[] = "sk_live_51ConnectStandin000000";

class StripeConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    peer_.accept_key(kRestrictedTest);
    peer_.accept_key(kSecretLive);
    ASSERT_TRUE(store::set_setting(*data_, kStripeBaseSetting, peer_.base_url() + "//"));
  }
  void TearDown() override {
    if (!data_) return;
    if (auto all = store::load_connections(*data_)) {
      for (const auto& c : *all) {
        if (c.secret_ref) data_->secrets().delete_secret(*c.secret_ref).ok();
      }
    }
  }
  std::vector<store::Connection> connections() { return *store::load_connections(*data_); }
  std::optional<std::string> keychain_entry(std::int64_t id) {
    return *data_->secrets().get_secret(store::connection_entry(id));
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  peers::StripePeer peer_;
};

TEST_F(StripeConnect, PaddedRestrictedTestKeyIsStoredTrimmedInTheKeychainOnly) {
  peer_.add_open_invoices(3);
  auto answer = stripe_connect(*data_, std::string(" \t") + kRestrictedTest + "\r\n");
  ASSERT_TRUE(answer) << answer.error();
  auto rows = connections();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(answer->dump(),
            R"({"id":)" + std::to_string(rows[0].id) +
                R"(,"check":{"mode":"test","restricted":true,"openInvoices":3,"warning":null}})");
  EXPECT_EQ(rows[0].kind, "stripe");
  EXPECT_EQ(rows[0].name, "Stripe (test mode)");
  EXPECT_EQ(rows[0].config_json, R"({"mode":"test","restricted":true})");
  EXPECT_EQ(keychain_entry(rows[0].id), std::optional<std::string>(kRestrictedTest));
  // The request carried the trimmed key to "<base>/v1/invoices" (slashes dropped).
  auto requests = peer_.http().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/invoices");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kRestrictedTest));

  auto second = stripe_connect(*data_, "not even a key");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), texts::kStripeAlreadyConnected);
}

TEST_F(StripeConnect, SecretLiveKeyGetsTheWarning) {
  auto answer = stripe_connect(*data_, kSecretLive);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["check"]["warning"], texts::kStripeSecretKeyWarning);
  EXPECT_EQ((*answer)["check"]["mode"], "live");
  EXPECT_EQ((*answer)["check"]["restricted"], false);
  auto rows = connections();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Stripe");
  EXPECT_EQ(rows[0].config_json, R"({"mode":"live","restricted":false})");
}

TEST_F(StripeConnect, KeysRefusedBeforeAnyRequest) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string_view error;
  } cases[] = {
      {"publishable live", "pk_live_51abc", texts::kStripePublishableKey},
      {"publishable test", "pk_test_51abc", texts::kStripePublishableKey},
      {"empty", "", texts::kStripeNotAKey},
      {"blank", "   ", texts::kStripeNotAKey},
      {"no mode word", "rk_51abcdefgh", texts::kStripeNotAKey},
      {"first seven characters only", "rk_live", texts::kStripeNotAKey},
      {"other mode word", "sk_prod_1234", texts::kStripeNotAKey},
      {"unknown prefix", "xk_live_1234", texts::kStripeNotAKey},
      {"upper-case prefix", "RK_LIVE_1234", texts::kStripeNotAKey},
      {"a line break inside", "rk_test_51abc\r\nx-injected: yes", texts::kStripeNotAKey},
      {"a blank inside", "rk_test_51 abc", texts::kStripeNotAKey},
      {"a character outside the key alphabet", "rk_test_51abc\u00e9", texts::kStripeNotAKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = stripe_connect(*data_, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(peer_.http().requests().empty());
  EXPECT_TRUE(connections().empty());
}

TEST_F(StripeConnect, RefusedKeyLeavesNoRowAndNoKeychainEntry) {
  auto r = stripe_connect(*data_, "rk_live_unknownToStripe000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texts::kStripeRefusedKey);
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(keychain_entry(1), std::nullopt);

  peer_.forbid_key("rk_live_noInvoiceRead0000");
  auto forbidden = stripe_connect(*data_, "rk_live_noInvoiceRead0000");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), texts::kStripeForbidden);
  EXPECT_TRUE(connections().empty());
}

TEST_F(StripeConnect, OverTwoThousandInvoicesCountsTheCap) {
  peer_.add_open_invoices(2001);
  auto answer = stripe_connect(*data_, kRestrictedTest);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["check"]["openInvoices"], 2000);
}

TEST_F(StripeConnect, TwoCallsAtOnceGiveOneConnection) {
  // The first test fetch is slow, so both calls are in flight together.
  PeerResponse slow = PeerResponse::json(200, R"({"object":"list","data":[],"has_more":false})");
  slow.delay = std::chrono::milliseconds(500);
  peer_.script(slow);
  Result<Json> a = fail("not run"), b = fail("not run");
  std::thread first([&] { a = stripe_connect(*data_, kRestrictedTest); });
  std::thread second([&] { b = stripe_connect(*data_, kSecretLive); });
  first.join();
  second.join();
  EXPECT_NE(a.ok(), b.ok());
  const auto& refused = a ? b : a;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), texts::kStripeAlreadyConnected);
  EXPECT_EQ(connections().size(), 1u);
}

}  // namespace
}  // namespace tamsolix::invoices
