#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::notify {

// phone_status (the TelegramNotifier "tg" and the NtfyNotifier "nt"),
// ntfy_suggest_topic, ntfy_setup, ntfy_disconnect (at once) and ntfy_test (as a
// task: it waits on the ntfy server). The ntfy commands take "nt".
void register_phone_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::notify
