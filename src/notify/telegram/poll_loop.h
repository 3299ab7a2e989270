#pragma once

// The background task that reads what the owner does in the Telegram chat:
// it long-polls getUpdates, pairs a chat with the code shown in the window,
// turns the card buttons into decisions (through the one decision path, via
// "phone") or into an edit, takes an edit's new text from the next message,
// and answers every handled button press. It is the only reader of the bot's
// updates.
//
// One update at a time: each decision, its sending included, ends before the
// next update is looked at. Each update is acted on at most once: the record
// (the offset past the update, chat, pairing, pending edit) is saved before
// anything is done for it (a text, an answer, a decision, an edit), merged
// into what is stored so that a code or a bot that a command stored meanwhile
// stays. A save that fails ends the cycle with its update not acted on; it
// comes again.

#include <chrono>
#include <memory>
#include <stop_token>

#include "approvals/approvals_state.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/telegram_notifier.h"

namespace tamsolix::notify::telegram {

struct PollTiming {
  int long_poll_seconds = kLongPollSeconds;  // Telegram holds getUpdates this long
  std::chrono::milliseconds idle_wait{std::chrono::seconds(5)};      // no chat, no open code
  std::chrono::milliseconds failure_wait{std::chrono::seconds(30)};  // after a failed cycle
};

// The most characters of an answer to a button press.
inline constexpr std::size_t kAnswerChars = 190;
// A pairing code closes at this many wrong tries.
inline constexpr std::uint32_t kMaxPairingMisses = 10;

// One cycle: read the settings, long-poll when a chat is paired or a code is
// open, and handle the batch. A failure text when a step failed.
Result<void> poll_cycle(TelegramNotifier& notifier, approvals::ApprovalsState& approvals,
                        int long_poll_seconds, std::stop_token stop = {});

// Cycles until `stop` is requested: at once again while paired or pairing,
// after idle_wait otherwise, after failure_wait when a cycle failed (its text
// is the channel's last error until a cycle ends well).
void telegram_poll_loop(TelegramNotifier& notifier, approvals::ApprovalsState& approvals,
                        PollTiming timing, std::stop_token stop);

// Start-up step: starts the loop as a task of its own. The source stops it
// (within about a second); the program may simply let it run to the end.
std::stop_source start_telegram_poll_loop(std::shared_ptr<TelegramNotifier> notifier,
                                          std::shared_ptr<approvals::ApprovalsState> approvals,
                                          PollTiming timing = {});

}  // namespace tamsolix::notify::telegram
