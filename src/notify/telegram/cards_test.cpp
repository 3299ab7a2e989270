#include "notify/telegram/cards.h"

#include <gtest/gtest.h>

#include <functional>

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
  auto item = item_with(std::nullopt, std::nullopt, std::nullopt, "b");
  EXPECT_EQ(card_buttons(item),
            Json::parse(R"({"inline_keyboard":[[{"text":"✅ Approve","callback_data":"a:12"},)"
                        R"({"text":"✏️ Edit","callback_data":"e:12"},)"
                        R"({"text":"⏭ Skip","callback_data":"s:12"}]]})"));
  // Its mail may already have reached them: no Approve on the phone.
  item.handed_over = true;
  EXPECT_EQ(card_buttons(item),
            Json::parse(R"({"inline_keyboard":[[{"text":"✏️ Edit","callback_data":"e:12"},)"
                        R"({"text":"⏭ Skip","callback_data":"s:12"}]]})"));
}

// What a press decides on changes the value; what it does not, does not.
TEST(Cards, ShowWhatAPressDecidesOn) {
  const auto base = item_with("ann@example.com", "Re: order", std::nullopt, "Ships today.");
  const std::string shown = card_shown(base);
  EXPECT_EQ(shown, card_shown(base)) << "the same item gives the same value";
  struct Case {
    std::string_view name;
    std::function<void(approvals::ApprovalItem&)> change;
    bool same;
  };
  const Case cases[] = {
      {"another text", [](auto& i) { i.body = "Ships Monday."; }, false},
      {"another recipient", [](auto& i) { i.to_addr = "bob@example.org"; }, false},
      {"another subject", [](auto& i) { i.subject = "Re: order 2"; }, false},
      {"other details (a file, the mailbox)", [](auto& i) { i.meta_json = R"({"a":1})"; }, false},
      {"no subject rather than an empty one", [](auto& i) { i.subject.reset(); }, false},
      {"a failed attempt", [](auto& i) { i.error = "timed out"; }, true},
      {"a decision", [](auto& i) { i.status = "sent"; }, true},
      {"the cards kept", [](auto& i) { i.notified_json = R"({"telegram":{}})"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = base;
    c.change(item);
    EXPECT_EQ(card_shown(item) == shown, c.same);
  }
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
