/*
 * Both ends hold one state through a shared_ptr and change it under its mutex. Sending stores the
 * answer and marks the sender gone in one locked step; dropping an unused sender sets only that
 * mark. The waiting side looks for a value first, so an answer still counts after its sender has
 * left.
 */
#include "mcp/ask_channel.h"

#include <condition_variable>
#include <mutex>

namespace tamsolix::mcp {

struct AskChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> value;    // GUARDED_BY(mu)
  bool sender_gone = false;     // GUARDED_BY(mu)
  bool receiver_gone = false;   // GUARDED_BY(mu)
};

AskChannel make_ask_channel() {
  auto s = std::make_shared<AskChannelState>();
  return AskChannel{AskSender(s), AskReceiver(s)};
}

AskSender& AskSender::operator=(AskSender&& other) noexcept {
  if (this != &other) {
    // The old channel moves into a local whose destructor closes it, so a receiver waiting there
    // wakes with kClosed instead of running to its deadline.
    AskSender dropped(std::move(*this));
    s_ = std::move(other.s_);
  }
  return *this;
}

AskSender::~AskSender() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->sender_gone = true;
  }
  s_->cv.notify_all();
}

bool AskSender::send(bool allow) {
  if (!s_) return false;
  bool delivered;
  {
    std::lock_guard lock(s_->mu);
    delivered = !s_->receiver_gone && !s_->value;
    if (delivered) s_->value = allow;
    s_->sender_gone = true;
  }
  s_->cv.notify_all();
  // With the state released, a second send returns false and the destructor does nothing.
  s_.reset();
  return delivered;
}

AskReceiver::~AskReceiver() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->receiver_gone = true;
}

AskWait AskReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(s_->mu);
  bool done = s_->cv.wait_until(lock, deadline, [&] { return s_->value || s_->sender_gone; });
  // A timeout changes nothing in the channel, so the caller may wait again with a later deadline.
  if (!done) return AskWait::kTimedOut;
  if (!s_->value) return AskWait::kClosed;
  return *s_->value ? AskWait::kAllowed : AskWait::kRefused;
}

}  // namespace tamsolix::mcp
