#pragma once

// Test fixture of the AI area: a real SQLite file in a temporary folder, the
// real keychain under a service of the test's own, and the AI stand-in.
// Included by the *_test.cpp files only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/completion.h"
#include "ai/provider.h"
#include "peers/ai_peer.h"
#include "store/data_state.h"
#include "support/test_support.h"

namespace tamsolix::ai {

// One ai_usage row as stored.
struct UsageRow {
  std::optional<std::string> job_id;
  std::string provider;
  std::string model;
  std::int64_t in_tokens = 0;
  std::int64_t out_tokens = 0;
  std::optional<double> cost_usd;
};

// Records the waits between attempts instead of sleeping.
class RecordedWaits {
 public:
  WaitFn fn() {
    return [this](std::chrono::milliseconds d, std::stop_token stop) {
      std::lock_guard lock(mu_);
      waits_.push_back(d.count());
      return !stop.stop_requested();
    };
  }
  std::vector<std::int64_t> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::int64_t> waits_;
};

class AiWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
  }

  std::int64_t add(std::string_view preset, std::string_view base_url,
                   std::optional<std::string> key = std::nullopt) {
    auto id = add_ai_connection(*data_, preset, preset, base_url, key);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : -1;
  }

  AiProvider load(std::int64_t id) {
    auto p = load_ai_connection(*data_, id);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : AiProvider{};
  }

  std::vector<UsageRow> usage_rows() {
    auto db = data_->lock_db();
    auto st = db->prepare(
        "SELECT job_id, provider, model, in_tokens, out_tokens, cost_usd FROM ai_usage "
        "ORDER BY id");
    std::vector<UsageRow> out;
    if (!st) {
      ADD_FAILURE() << st.error();
      return out;
    }
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      out.push_back({st->optional_text(0), st->text(1), st->text(2), st->int64(3), st->int64(4),
                     st->optional_real(5)});
    }
    return out;
  }

  void exec(std::string_view sql) {
    auto db = data_->lock_db();
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
};

}  // namespace tamsolix::ai
