#include "approvals/startup.h"

#include <gtest/gtest.h>

#include "support/approval_doubles.h"
#include "support/test_support.h"

namespace tamsolix::approvals {
namespace {

using testing::insert_item;
using testing::item_column;

TEST(ResetInterruptedSends, PutsItemsLeftSendingBackToPendingWithTheWarning) {
  testing::TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<testing::MemorySecretStore>());
  struct Case {
    std::string_view name;
    std::optional<std::string> to;
    std::string want;
  };
  const Case cases[] = {
      {"a recipient", "bob@example.org",
       "Tamsolix stopped while sending this mail to bob@example.org; it may already have reached "
       "them. Check with them before approving it again."},
      {"a recipient on two lines, as the mail was addressed", " bob@example.org\r\n ",
       "Tamsolix stopped while sending this mail to bob@example.org; it may already have reached "
       "them. Check with them before approving it again."},
      {"a quote and braces stay text", "o'neil{}@example.org",
       "Tamsolix stopped while sending this mail to o'neil{}@example.org; it may already have "
       "reached them. Check with them before approving it again."},
      {"no recipient", std::nullopt,
       "Tamsolix stopped while sending this; it may already have reached the recipient. Check "
       "with them before approving it again."},
  };
  std::vector<std::int64_t> sending;
  for (const auto& c : cases)
    sending.push_back(insert_item(*data, {.to_addr = c.to, .status = "sending"}));
  std::int64_t sent = insert_item(*data, {.to_addr = "carol@example.org", .status = "sent"});
  {
    auto db = data->lock_db();
    ASSERT_TRUE(db->run(
        "UPDATE approvals SET decided_at = '2024-01-01T00:00:00.000Z', decided_via = 'phone'"));
  }

  reset_interrupted_sends(*data);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(item_column(*data, sending[i], "status"), "pending");
    EXPECT_EQ(item_column(*data, sending[i], "error"), cases[i].want);
    EXPECT_EQ(item_column(*data, sending[i], "decided_at"), std::nullopt);
    EXPECT_EQ(item_column(*data, sending[i], "decided_via"), std::nullopt);
  }
  EXPECT_EQ(item_column(*data, sent, "status"), "sent");
  EXPECT_EQ(item_column(*data, sent, "decided_via"), "phone");
  EXPECT_EQ(item_column(*data, sent, "error"), std::nullopt);
}

}  // namespace
}  // namespace tamsolix::approvals
