#pragma once

// The update check: asks the maker's update notice whether a newer version
// exists, at start and then 24 hours after each check ended. A newer version
// is stored in the UpdateState and announced to the page with the event
// "update-available". Every failure is silent; the next check comes a day later.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/update_state.h"
#include "util/json.h"

namespace tamsolix::commands {
class AppHandle;
}

namespace tamsolix::app {

inline constexpr std::chrono::milliseconds kUpdateCheckTimeout = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kUpdateCheckInterval = std::chrono::hours(24);
inline constexpr std::string_view kUpdateAvailableEvent = "update-available";

enum class CheckOutcome { kNewer, kNotNewer, kUnreachable, kBadStatus, kUnreadable };

// Emits an event to the page; its failure is ignored.
using EmitFn = std::function<void(std::string_view event, const Json& payload)>;

// One check. `timeout` is the request's whole time limit; tests shorten it,
// the product passes kUpdateCheckTimeout.
CheckOutcome check_for_update_once(const std::string& notice_url, UpdateState& state,
                                   const EmitFn& emit, std::chrono::milliseconds timeout,
                                   std::stop_token stop = {});

// Starts the update task; it runs until the process ends.
void start_update_check(std::string notice_url, std::shared_ptr<UpdateState> state,
                        std::shared_ptr<commands::AppHandle> app);

// TAMSOLIX_LATEST_URL when it is set and valid UTF-8 (an empty value
// included), else the built-in address.
std::string notice_url_from_environment();

}  // namespace tamsolix::app
