#include "notify/phone_status.h"

#include "store/connections.h"
#include "util/json.h"

namespace tamsolix::notify {

Json ntfy_status(store::DataState& data) {
  bool configured = false;
  std::optional<std::string> server, topic, error;
  auto row = store::newest_connection(data, "ntfy");
  if (!row) {
    // Whether ntfy is set up is unknown: not shown as unset, where saving the
    // form would replace the topic the phone listens to.
    configured = true;
    error = std::move(row).error();
  } else if (*row) {
    auto read = store::read_connection_secret(data, (*row)->id);
    if (!read) {
      // A keychain locked or silent now: ntfy stays set up, with the failure.
      configured = true;
      server = ntfy_server(**row);
      error = std::move(read).error();
    } else if (*read) {
      configured = true;
      server = ntfy_server(**row);
      topic = std::move(**read);
    }
    // A topic gone from the keychain leaves nothing to push to: set up anew.
  }
  Json status = Json::object();
  status["configured"] = configured;
  status["server"] = or_null(server);
  status["topic"] = or_null(topic);
  status["error"] = or_null(error);
  return status;
}

Json phone_status(telegram::TelegramNotifier& telegram, NtfyNotifier& ntfy) {
  Json status = Json::object();
  status["telegram"] = telegram::telegram_status(telegram).to_json();
  status["ntfy"] = ntfy_status(ntfy.data());
  return status;
}

}  // namespace tamsolix::notify
