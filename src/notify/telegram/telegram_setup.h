#pragma once

// Setting the bot up from the window's phone section: checking and storing a
// bot token, showing a pairing code, removing the bot.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "notify/telegram/telegram_notifier.h"

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::notify::telegram {

// How long a pairing code pairs.
inline constexpr std::chrono::seconds kPairingCodeLife{900};

// Checks the (trimmed) token with getMe at the public Bot API, stores a new
// "telegram" connection (the token goes to the keychain) and removes the
// older ones; the new bot is not paired. The bot's name.
Result<std::string> telegram_setup(TelegramNotifier& notifier, std::string_view token,
                                   std::stop_token stop = {});

// A new six-digit code from the system's random source, open for 15 minutes;
// the wrong-try count and the notice start again.
Result<std::string> telegram_pair(TelegramNotifier& notifier);

// Removes every "telegram" connection with its keychain entry.
Result<void> telegram_disconnect(TelegramNotifier& notifier);

// A drawn value as the code: modulo 1,000,000, six digits with leading zeros.
std::string pairing_code_from(std::uint32_t drawn);

// telegram_setup (as a task: it calls Telegram), telegram_pair and
// telegram_disconnect (at once); each takes the TelegramNotifier ("tg").
void register_telegram_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::notify::telegram
