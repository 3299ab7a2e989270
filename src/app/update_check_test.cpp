#include "app/update_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/update_peer.h"

namespace tamsolix::app {
namespace {

using peers::PeerResponse;
using peers::UpdatePeer;

TEST(VersionParts, ReadAsTheNoticeIsCompared) {
  struct Case {
    std::string_view text;
    std::vector<std::uint64_t> parts;
  } cases[] = {
      {"1.10.0", {1, 10, 0}}, {"2.0-beta", {2, 0}},  {"1.2.", {1, 2, 0}},
      {" 3 . +4", {3, 4}},    {"word", {0}},         {"", {0}},
      {"1.-2", {1, 0}},       {"99999999999999999999", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.parts);
  }
  EXPECT_FALSE(is_newer_version("1.0.0", "1.0"));
  EXPECT_TRUE(is_newer_version("1.0.1", "1.0"));
  EXPECT_TRUE(is_newer_version("1.10", "1.9"));
  EXPECT_FALSE(is_newer_version("newest", "0.1.0"));
}

class UpdateCheck : public ::testing::Test {
 protected:
  CheckOutcome check(std::chrono::milliseconds timeout = kUpdateCheckTimeout) {
    return check_for_update_once(peer_.notice_url(), state_, emit_, timeout);
  }

  UpdatePeer peer_;
  UpdateState state_{"0.1.0"};
  std::vector<std::pair<std::string, Json>> events_;
  EmitFn emit_ = [this](std::string_view e, const Json& p) { events_.emplace_back(e, p); };
};

TEST_F(UpdateCheck, ANewerVersionIsStoredAndAnnounced) {
  unsetenv("APPIMAGE");
  peer_.publish("0.2.0");
  EXPECT_EQ(check(), CheckOutcome::kNewer);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "update-available");
  std::string url = download_url();
  EXPECT_TRUE(url.ends_with("/download/linux-deb")) << url;
  EXPECT_EQ(events_[0].second, (Json{{"version", "0.2.0"}, {"current", "0.1.0"}, {"url", url}}));
  EXPECT_EQ(state_.current_update(), (UpdateInfo{"0.2.0", "0.1.0", url}));

  auto requests = peer_.http().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("user-agent"), "Tamsolix/0.1.0");

  // A second check that finds one again announces again; the latest wins,
  // even when it is older than the one stored.
  peer_.publish("0.1.5");
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(check(), CheckOutcome::kNewer);
  unsetenv("APPIMAGE");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(state_.current_update()->version, "0.1.5");
  EXPECT_TRUE(state_.current_update()->url.ends_with("/download/linux-appimage"));
}

TEST_F(UpdateCheck, NothingChangesWhenTheNoticeIsNotNewerOrNotReadable) {
  state_.set_latest({"0.3.0", "0.1.0", "https://example.org/download/linux-deb"});
  auto before = state_.current_update();
  struct Case {
    std::string_view name;
    PeerResponse response;
    CheckOutcome outcome;
  } cases[] = {
      {"equal version", PeerResponse::json(200, R"({"version":"0.1"})"), CheckOutcome::kNotNewer},
      {"older version", PeerResponse::json(200, R"({"version":"0.0.9"})"), CheckOutcome::kNotNewer},
      {"not found", PeerResponse::json(404, R"({"error":"no"})"), CheckOutcome::kBadStatus},
      {"not modified", PeerResponse::json(304, ""), CheckOutcome::kBadStatus},
      {"junk", PeerResponse::json(200, "<html>oops</html>"), CheckOutcome::kUnreadable},
      {"no version", PeerResponse::json(200, R"({"name":"1.0"})"), CheckOutcome::kUnreadable},
      {"version not text", PeerResponse::json(200, R"({"version":2})"), CheckOutcome::kUnreadable},
      {"connection dropped", [] { PeerResponse r; r.drop = true; return r; }(),
       CheckOutcome::kUnreachable},
      {"endless notice",
       PeerResponse::json(200, R"({"version":"9.0.0","pad":")" + std::string(2 << 20, 'x') + "\"}"),
       CheckOutcome::kUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.answer(c.response);
    EXPECT_EQ(check(), c.outcome);
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(state_.current_update(), before);
}

TEST_F(UpdateCheck, AStalledNoticeEndsAtTheTimeLimit) {
  PeerResponse slow = PeerResponse::json(200, R"({"version":"9.0.0"})");
  slow.delay = std::chrono::seconds(30);
  peer_.answer(slow);
  // The product gives 20 s; the test hook shortens it.
  EXPECT_EQ(check(std::chrono::milliseconds(500)), CheckOutcome::kUnreachable);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(state_.current_update());
}

TEST_F(UpdateCheck, AnAddressThatIsNoURLEndsTheCheckQuietly) {
  EXPECT_EQ(check_for_update_once("", state_, emit_, kUpdateCheckTimeout),
            CheckOutcome::kUnreachable);
  EXPECT_EQ(check_for_update_once("not a url", state_, emit_, kUpdateCheckTimeout),
            CheckOutcome::kUnreachable);
}

TEST(NoticeAddress, EnvironmentReplacesTheBuiltInAddress) {
  unsetenv("TAMSOLIX_LATEST_URL");
  EXPECT_EQ(notice_url_from_environment(), default_notice_url());
  EXPECT_TRUE(default_notice_url().ends_with("/download/latest.json"));
  setenv("TAMSOLIX_LATEST_URL", "http://127.0.0.1:1/x.json", 1);
  EXPECT_EQ(notice_url_from_environment(), "http://127.0.0.1:1/x.json");
  setenv("TAMSOLIX_LATEST_URL", "", 1);
  EXPECT_EQ(notice_url_from_environment(), "");
  setenv("TAMSOLIX_LATEST_URL", "http://\xff/", 1);
  EXPECT_EQ(notice_url_from_environment(), default_notice_url());
  unsetenv("TAMSOLIX_LATEST_URL");
}

}  // namespace
}  // namespace tamsolix::app
