#pragma once

// The engine's world with a real keychain and the AI stand-in: AI connections
// keep their keys in the keychain, and the stand-in answers on 127.0.0.1.

#include <gtest/gtest.h>

#include "ai/provider.h"
#include "ai/roles.h"
#include "jobs/engine_fixture_for_test.h"
#include "peers/ai_peer.h"

namespace tamsolix::jobs {

class AiJobWorld : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    EngineTest::SetUp();
  }

  std::shared_ptr<store::DataState> open_data() override {
    return testing::open_test_data_with_keychain(dir_.path());
  }

  // A connection to the stand-in (on this computer: no cap, cost 0).
  std::int64_t connect_peer(const peers::AiPeer& peer) {
    auto id = ai::add_ai_connection(*data_, "custom", "stand-in", peer.base_url(), std::nullopt);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  // A connection to a provider elsewhere, which the cap governs.
  std::int64_t connect_remote() {
    auto id = ai::add_ai_connection(*data_, "openai", "remote", "https://ai.example.invalid/v1",
                                    std::string("sk-test"));
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  void choose_fast(std::int64_t connection, std::string model) {
    auto done = ai::set_role_choice(*data_, ai::AiRole::kFast, {connection, std::move(model)});
    ASSERT_TRUE(done) << done.error();
  }
};

}  // namespace tamsolix::jobs
