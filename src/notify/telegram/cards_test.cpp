#include "notify/telegram/cards.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace tamsolix::notify::telegram {
namespace {

approvals::ApprovalItem item_with(std::optional<std::string> to, std::optional<std::string> subject,
                                  std::optional<std::string> error, std::string body) {
  approvals::ApprovalItem item;
  item.id = 12;
  item.to_addr = std::move(to);
  item.subject = std::move(subject);
  item.error = std::move(error);
  item.body = std::move(body);
  return item;
}

TEST(Cards, CarryOnlyTheLinesAnItemHas) {
  EXPECT_EQ(card_text(item_with(std::nullopt, std::nullopt, std::nullopt, "Hello"), "Inbox triage"),
            "📋 Inbox triage · #12\n\nHello");
  EXPECT_EQ(card_text(item_with("ann@example.com", "Re: order", "timed out", "Hi"), "Inbox triage"),
            "📋 Inbox triage · #12\nTo: ann@example.com\nSubject: Re: order\n"
            "⚠ Last attempt failed: timed out\n\nHi");
}

TEST(Cards, CutALongBodyByCharacters) {
  std::string whole;
  for (int i = 0; i < 3500; ++i) whole += "é";
  std::string card = card_text(item_with(std::nullopt, std::nullopt, std::nullopt, whole), "J");
  EXPECT_TRUE(card.ends_with(whole)) << "3500 characters are sent whole";

  std::string longer = whole + "x";
  card = card_text(item_with(std::nullopt, std::nullopt, std::nullopt, longer), "J");
  EXPECT_EQ(card, "📋 J · #12\n\n" + whole + "\n… (full text in Tamsolix)");
}

TEST(Cards, HaveThreeButtonsForTheItem) {
  EXPECT_EQ(card_buttons(12),
            Json::parse(R"({"inline_keyboard":[[{"text":"✅ Approve","callback_data":"a:12"},)"
                        R"({"text":"✏️ Edit","callback_data":"e:12"},)"
                        R"({"text":"⏭ Skip","callback_data":"s:12"}]]})"));
}

TEST(Cards, SayHowTheItemWasDecided) {
  auto item = item_with("ann@example.com", "S", std::nullopt, "b");
  item.status = "rejected";
  EXPECT_EQ(decided_card_text(item), "⏭ Skipped · #12 S");
  item.status = "sent";
  item.subject.reset();
  EXPECT_EQ(decided_card_text(item), "✅ Sent · #12 ann@example.com");
  item.status = "expired";
  item.to_addr.reset();
  EXPECT_EQ(decided_card_text(item), "⌛ Expired after 7 days · #12 ");
  item.status = "sending";
  EXPECT_EQ(decided_card_text(item), std::nullopt);
  item.status = "pending";
  EXPECT_EQ(not_sent_text(item), "⚠ Not sent: unknown error\n\nThe buttons still work.");
  item.error = "refused";
  EXPECT_EQ(not_sent_text(item), "⚠ Not sent: refused\n\nThe buttons still work.");
}

TEST(Cards, CutALongDigestTo3990Characters) {
  std::string title = "Inbox triage";
  std::string fits(4000 - title.size() - 2, 'x');
  EXPECT_EQ(digest_message(title, fits), title + "\n\n" + fits);
  std::string message = digest_message(title, fits + "y");
  EXPECT_EQ(util::count_chars(message), 3992u);
  EXPECT_EQ(message, util::truncate_chars(title + "\n\n" + fits, 3990) + "\n…");
}

}  // namespace
}  // namespace tamsolix::notify::telegram
