#pragma once

// Calls a command through the dispatcher as the window does, and waits for its
// one answer (a command that runs as a task answers from its own thread).

#include <chrono>
#include <memory>
#include <string>

#include "commands/command_registry.h"
#include "commands/state_registry.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::testing {

// Every command of every area, on the given states.
class CommandCaller {
 public:
  CommandCaller();
  commands::StateRegistry& states() { return *states_; }

  // The command's JSON answer or its failure text. An unknown name, or no
  // answer within the limit, is a failure that says so.
  Result<Json> call(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  commands::CommandRegistry registry_;
  std::shared_ptr<commands::StateRegistry> states_ = std::make_shared<commands::StateRegistry>();
};

}  // namespace tamsolix::testing
