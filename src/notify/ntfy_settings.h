#pragma once

// Setting up, testing and removing the ntfy channel (the window's phone
// section), and the rules for its server address and topic.

#include <stop_token>
#include <string>
#include <string_view>

#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::notify {

// The public ntfy service, used when the owner leaves the server empty.
inline constexpr std::string_view kPublicNtfyServer = "https://ntfy.sh";

// The server address to store: trimmed, the public service when empty, no
// trailing "/". It must use https, or plain http to this computer only
// (host exactly "localhost" or "127.0.0.1"), since the address carries the
// secret topic.
Result<std::string> normalize_ntfy_server(std::string_view server);

// The topic to store: trimmed, 16 to 64 of A-Z, a-z, 0-9, "-" and "_".
Result<std::string> normalize_ntfy_topic(std::string_view topic);

// "tamsolix-" and 20 characters of a-z and 0-9 from the system's random source.
Result<std::string> suggest_ntfy_topic();

// Stores a new "ntfy" connection (the topic goes to the keychain), then
// removes the older ones, so that ntfy stays set up if a removal fails.
Result<void> ntfy_setup(store::DataState& data, std::string_view server, std::string_view topic);

// A test push; "ntfy is not set up." without a connection.
Result<void> ntfy_test(store::DataState& data, std::stop_token stop = {});

// Removes every "ntfy" connection with its keychain entry.
Result<void> ntfy_disconnect(store::DataState& data);

}  // namespace tamsolix::notify
