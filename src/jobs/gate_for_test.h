#pragma once

// A gate a fake job waits at until the test opens it, so that a test can look
// at the world while a run is under way.

#include <condition_variable>
#include <mutex>

namespace tamsolix::jobs {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }
  // Marks that the job got here, then waits.
  void arrive_and_wait() {
    {
      std::lock_guard lock(mu_);
      reached_ = true;
    }
    wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool reached_ = false;
};

}  // namespace tamsolix::jobs
