#pragma once

// The owner-facing texts of the Telegram channel, in one place: what the
// window shows, what the bot writes into the chat, and the cards. A "{}"
// marks where a value goes; fill it with util::format_text. No parse mode is
// ever used, so every text is plain text.

#include <string_view>

namespace tamsolix::notify::telegram::texts {

// Bot API failures.
inline constexpr std::string_view kTimedOut = "Telegram did not answer in time";
inline constexpr std::string_view kUnreachable = "could not reach Telegram: {}";
inline constexpr std::string_view kUnreadable =
    "Telegram answered HTTP {} with something unreadable";
inline constexpr std::string_view kTokenRefused =
    "Telegram refused the bot token. Copy it again from @BotFather.";
inline constexpr std::string_view kConflict =
    "Another program is reading this bot's messages ({}). Use a bot only Tamsolix uses.";
inline constexpr std::string_view kSaid = "Telegram said: {}";
inline constexpr std::string_view kNoReason = "no reason given";

// Settings and commands.
inline constexpr std::string_view kTokenMissing = "the Telegram token is missing from the keychain";
inline constexpr std::string_view kNotPaired = "not paired";
inline constexpr std::string_view kAddBotFirst = "Add a Telegram bot first.";
inline constexpr std::string_view kYourBot = "your bot";
inline constexpr std::string_view kConnectionName = "Telegram";
inline constexpr std::string_view kCodeClosed =
    "The pairing code was closed after 10 wrong tries. Show a new one.";

// What the bot writes into the chat.
inline constexpr std::string_view kPaired = "Paired. Tamsolix will send approvals to this chat.";
inline constexpr std::string_view kUseButtons =
    "Use the buttons under a card to approve, edit or skip.";
inline constexpr std::string_view kEditPrompt = "Reply with the new text for #{}.";
inline constexpr std::string_view kEditRefused = "Could not change #{}: {}";

// Answers to button presses.
inline constexpr std::string_view kAnswerSent = "Sent";
inline constexpr std::string_view kAnswerSkipped = "Skipped";
inline constexpr std::string_view kAnswerWaiting = "Waiting for the new text";
inline constexpr std::string_view kAnswerOutOfDate = "This card is out of date.";

// Cards.
inline constexpr std::string_view kCardHead = "📋 {} · #{}\n";
inline constexpr std::string_view kCardTo = "To: {}\n";
inline constexpr std::string_view kCardSubject = "Subject: {}\n";
inline constexpr std::string_view kCardLastError = "⚠ Last attempt failed: {}\n";
inline constexpr std::string_view kCardBodyCut = "\n… (full text in Tamsolix)";
inline constexpr std::string_view kButtonApprove = "✅ Approve";
inline constexpr std::string_view kButtonEdit = "✏️ Edit";
inline constexpr std::string_view kButtonSkip = "⏭ Skip";
inline constexpr std::string_view kLabelSent = "✅ Sent";
inline constexpr std::string_view kLabelSkipped = "⏭ Skipped";
inline constexpr std::string_view kLabelExpired = "⌛ Expired after 7 days";
inline constexpr std::string_view kDecidedCard = "{} · #{} {}";
inline constexpr std::string_view kNotSentReply = "⚠ Not sent: {}\n\nThe buttons still work.";
inline constexpr std::string_view kUnknownError = "unknown error";
inline constexpr std::string_view kDigest = "{}\n\n{}";
inline constexpr std::string_view kDigestCut = "\n…";

}  // namespace tamsolix::notify::telegram::texts
