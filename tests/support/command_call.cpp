#include "support/command_call.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/commands.h"

namespace tamsolix::testing {
namespace {

class WaitingReply : public commands::ReplySlot {
 public:
  void resolve(Json value) override { answer(Result<Json>(std::move(value))); }
  void reject(std::string text) override { answer(fail(std::move(text))); }

  std::optional<Result<Json>> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void answer(Result<Json> r) {
    {
      std::lock_guard lock(mu_);
      answer_ = std::move(r);
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<Json>> answer_;
};

}  // namespace

CommandCaller::CommandCaller() { app::register_all_commands(registry_); }

Result<Json> CommandCaller::call(const std::string& name, Json args,
                                 std::chrono::milliseconds limit) {
  auto reply = std::make_shared<WaitingReply>();
  if (!registry_.invoke(name, std::move(args), reply, states_, nullptr)) {
    return fail(commands::command_not_found(name));
  }
  auto answer = reply->wait(limit);
  if (!answer) return fail("no answer from " + name);
  return std::move(*answer);
}

}  // namespace tamsolix::testing
