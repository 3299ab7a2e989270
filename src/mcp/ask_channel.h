#pragma once

// A one-shot channel for one yes/no answer, between the window's answer (or a
// stop of the server) and the tool call that waits for it. The sender learns
// whether the waiting side still exists; the waiting side learns whether it
// got a value, the sender went away without one, or its deadline passed.

#include <chrono>
#include <memory>
#include <optional>

namespace tamsolix::mcp {

struct AskChannelState;

class AskSender {
 public:
  AskSender() = default;
  explicit AskSender(std::shared_ptr<AskChannelState> s) : s_(std::move(s)) {}
  AskSender(AskSender&&) noexcept = default;
  AskSender& operator=(AskSender&& other) noexcept;
  AskSender(const AskSender&) = delete;
  AskSender& operator=(const AskSender&) = delete;
  // Dropping the sender without a value closes the channel.
  ~AskSender();

  // Sends the answer once; true when the receiving end still existed.
  bool send(bool allow);

 private:
  std::shared_ptr<AskChannelState> s_;
};

enum class AskWait { kAllowed, kRefused, kClosed, kTimedOut };

class AskReceiver {
 public:
  explicit AskReceiver(std::shared_ptr<AskChannelState> s) : s_(std::move(s)) {}
  AskReceiver(AskReceiver&&) noexcept = default;
  AskReceiver(const AskReceiver&) = delete;
  AskReceiver& operator=(const AskReceiver&) = delete;
  ~AskReceiver();

  // Waits for the answer until `deadline` (monotonic clock).
  AskWait wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<AskChannelState> s_;
};

struct AskChannel {
  AskSender sender;
  AskReceiver receiver;
};
AskChannel make_ask_channel();

}  // namespace tamsolix::mcp
