#pragma once

// Calls a command through the dispatcher as the window does, and waits for its
// one answer (a command that runs as a task answers from its own thread).

#include <chrono>
#include <memory>
#include <string>

#include "app/command_registry.h"
#include "app/state_registry.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::testing {

// Every command of every area, on the given states.
class CommandCaller {
 public:
  CommandCaller();
  app::StateRegistry& states() { return *states_; }

  // The command's JSON answer or its failure text. An unknown name, or no
  // answer within the limit, is a failure that says so.
  Result<Json> call(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  app::CommandRegistry registry_;
  std::shared_ptr<app::StateRegistry> states_ = std::make_shared<app::StateRegistry>();
};

}  // namespace tamsolix::testing
