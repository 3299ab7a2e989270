#pragma once

namespace tamsolix::app {
class CommandRegistry;
}

namespace tamsolix::notify {

// phone_status, ntfy_suggest_topic, ntfy_setup, ntfy_disconnect (at once) and
// ntfy_test (as a task: it waits on the ntfy server). The ntfy commands take
// the NtfyNotifier (state key "nt").
void register_phone_commands(app::CommandRegistry& registry);

}  // namespace tamsolix::notify
