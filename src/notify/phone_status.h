#pragma once

// The combined status of both phone channels for the window's phone section.

#include "notify/ntfy.h"
#include "notify/telegram/telegram_notifier.h"
#include "util/json.h"

namespace tamsolix::notify {

// {"configured", "server", "topic", "error"}: configured with its server and
// topic; not configured (all null) when there is no ntfy connection or its
// topic is gone from the keychain; configured with a null topic and the
// failure as "error" when the topic or the connection cannot be read now (a
// channel that is set up stays shown as set up). The topic is shown so that
// the phone's ntfy app can subscribe to it.
Json ntfy_status(store::DataState& data);

// {"telegram": {...}, "ntfy": {...}}. Never fails.
Json phone_status(telegram::TelegramNotifier& telegram, NtfyNotifier& ntfy);

}  // namespace tamsolix::notify
