#include "notify/phone_status.h"

namespace tamsolix::notify {

Json ntfy_status(store::DataState& data) {
  Json status = Json::object();
  auto config = load_ntfy_config(data);
  if (config && *config) {
    status["configured"] = true;
    status["server"] = (*config)->server;
    status["topic"] = (*config)->topic;
  } else {
    status["configured"] = false;
    status["server"] = nullptr;
    status["topic"] = nullptr;
  }
  return status;
}

Json phone_status(telegram::TelegramNotifier& telegram, NtfyNotifier& ntfy) {
  Json status = Json::object();
  status["telegram"] = telegram::telegram_status(telegram).to_json();
  status["ntfy"] = ntfy_status(ntfy.data());
  return status;
}

}  // namespace tamsolix::notify
