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
  std::int64_t sending = insert_item(*data, {.status = "sending"});
  std::int64_t sent = insert_item(*data, {.status = "sent"});
  {
    auto db = data->lock_db();
    ASSERT_TRUE(
        db->run("UPDATE approvals SET decided_at = '2024-01-01T00:00:00.000Z', "
                "decided_via = 'phone' WHERE id IN (?1, ?2)",
                sending, sent));
  }

  reset_interrupted_sends(*data);

  EXPECT_EQ(item_column(*data, sending, "status"), "pending");
  EXPECT_EQ(item_column(*data, sending, "error"),
            "Tamsolix stopped while sending this. Check your Sent folder before approving it "
            "again.");
  EXPECT_EQ(item_column(*data, sending, "decided_at"), std::nullopt);
  EXPECT_EQ(item_column(*data, sending, "decided_via"), std::nullopt);
  EXPECT_EQ(item_column(*data, sent, "status"), "sent");
  EXPECT_EQ(item_column(*data, sent, "decided_via"), "phone");
  EXPECT_EQ(item_column(*data, sent, "error"), std::nullopt);
}

}  // namespace
}  // namespace tamsolix::approvals
