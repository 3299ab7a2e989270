#pragma once

// The combined status of both phone channels for the window's phone section.

#include "notify/ntfy.h"
#include "notify/telegram/telegram_notifier.h"
#include "util/json.h"

namespace tamsolix::notify {

// {"configured", "server", "topic"}: configured with its server and topic, or
// not configured (null server and topic) when there is no ntfy connection or
// its settings cannot be read. The topic is shown so that the phone's ntfy
// app can subscribe to it.
Json ntfy_status(store::DataState& data);

// {"telegram": {...}, "ntfy": {...}}. Never fails.
Json phone_status(telegram::TelegramNotifier& telegram, NtfyNotifier& ntfy);

}  // namespace tamsolix::notify
