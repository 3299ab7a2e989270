#pragma once

// Where a call from the page goes. The window shell hands every call here on
// the main thread: the name, the arguments (none for a raw byte payload) and
// a reply slot that takes exactly one answer.
//
//  - Calls from anything but the program's own pages are refused.
//  - Names starting with "shell:" are the shell's own commands. The main
//    window is granted only event listen/unlisten and opening https:// links;
//    every other shell command is refused.
//  - Every other name goes to the command dispatcher; an unknown name is
//    answered "Command {} not found". A command that runs at once waits for
//    another process's lock on the data file only briefly, and is then
//    answered "The data file is busy, try again.".

#include <memory>
#include <string>
#include <string_view>

#include "app/event_listeners.h"
#include "commands/command_registry.h"

namespace tamsolix::app {

inline constexpr std::string_view kShellListen = "shell:event.listen";
inline constexpr std::string_view kShellUnlisten = "shell:event.unlisten";
inline constexpr std::string_view kShellOpenUrl = "shell:opener.open_url";

inline constexpr std::string_view kForeignCaller =
    "Commands are accepted only from Tamsolix's own pages.";

struct CallSource {
  bool own_page = false;                // the calling page is one of the program's own
  EventListeners* listeners = nullptr;  // the calling window's subscriptions
};

void route_call(const commands::CommandRegistry& registry, const std::string& name,
                commands::CallArgs args, std::shared_ptr<commands::ReplySlot> reply,
                std::shared_ptr<const commands::StateRegistry> states,
                std::shared_ptr<commands::AppHandle> app, const CallSource& source);

// Whether the opener may open `url` for the page: https addresses only.
bool opener_allows(std::string_view url);

}  // namespace tamsolix::app
