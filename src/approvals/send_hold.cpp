#include "approvals/send_hold.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace tamsolix::approvals {
namespace {

// Read by the signal handler: lock-free atomics only.
std::atomic<int> open_sends{0};
std::atomic<bool> term_requested{false};
// The main loop's wake pipe of an orderly end; -1: none asked for.
std::atomic<int> quit_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::mutex wait_mu;
std::condition_variable closed_cv;

// The SendHold of this thread's current decision, if any.
thread_local SendHold* current_hold = nullptr;
thread_local bool current_committed = false;

void end_by_sigterm() {
  ::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
}

// Flag first, count second; release() does the opposite. So whichever of the
// two runs last sees the other's step and ends the process.
void on_sigterm(int) {
  term_requested.store(true);
  if (int fd = quit_fd.load(); fd >= 0) {
    int saved = errno;
    char wake = 1;
    (void)!::write(fd, &wake, 1);
    errno = saved;
  } else if (open_sends.load() == 0) {
    return end_by_sigterm();
  }
  ::alarm(static_cast<unsigned>(kCommittedSendGrace.count()));
}

void install_sigterm_handler() {
  struct sigaction action {};
  action.sa_handler = on_sigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

std::once_flag handler_installed;

}  // namespace

SendHold::SendHold() {
  current_hold = this;
  current_committed = false;
}

SendHold::~SendHold() { release(); }

void SendHold::release() {
  if (released_) return;
  released_ = true;
  if (current_hold == this) current_hold = nullptr;
  if (!current_committed) return;
  current_committed = false;
  bool last = open_sends.fetch_sub(1) == 1;
  if (last && term_requested.load() && quit_fd.load() < 0) end_by_sigterm();
  std::lock_guard lock(wait_mu);
  closed_cv.notify_all();
}

void mark_send_committed() {
  if (current_hold == nullptr || current_committed) return;
  std::call_once(handler_installed, install_sigterm_handler);
  current_committed = true;
  open_sends.fetch_add(1);
}

bool wait_for_committed_sends(std::chrono::milliseconds limit) {
  std::unique_lock lock(wait_mu);
  return closed_cv.wait_for(lock, limit, [] { return open_sends.load() == 0; });
}

void end_in_order_at_sigterm(int wake_fd) {
  quit_fd.store(wake_fd);
  std::call_once(handler_installed, install_sigterm_handler);
}

void end_if_sigterm_came() {
  if (term_requested.load()) end_by_sigterm();
}

}  // namespace tamsolix::approvals
